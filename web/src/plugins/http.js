import axios from 'axios';
import { asksForSignIn, authorizationHeaders, signInNeeded } from '@/auth/session';
import { useNoticesStore } from '@/stores/notices';

// The one HTTP client of the page. Paths are relative to the page's origin,
// which also answers the API.
export function createHttpClient() {
  const http = axios.create({
    timeout: 5000,
    headers: { common: { 'Content-Type': 'application/json' } },
  });
  http.interceptors.request.use((config) => {
    Object.assign(config.headers, authorizationHeaders());
    return config;
  });
  // An answer that asks for a sign-in leads to the sign-in page, and a refusal
  // for the user's role is shown; the caller still sees the failure as before.
  http.interceptors.response.use(undefined, (error) => {
    if (asksForSignIn(error.response?.status, error.response?.data)) signInNeeded();
    if (error.response?.status === 403 && error.response.data?.message === 'not allowed') {
      useNoticesStore().refused(`Refused by the service: ${error.response.data.message}`);
    }
    return Promise.reject(error);
  });
  return http;
}
