import axios from 'axios';
import { asksForSignIn, authorizationHeaders, signInNeeded } from '@/auth/session';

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
  // An answer that asks for a sign-in leads to the sign-in page; the caller
  // still sees the failure as before.
  http.interceptors.response.use(undefined, (error) => {
    if (asksForSignIn(error.response?.status, error.response?.data)) signInNeeded();
    return Promise.reject(error);
  });
  return http;
}
