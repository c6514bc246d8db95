import axios from 'axios';

// The one HTTP client of the page. Paths are relative to the page's origin,
// which also answers the API.
export function createHttpClient() {
  const http = axios.create({
    timeout: 5000,
    headers: { common: { 'Content-Type': 'application/json' } },
  });
  http.interceptors.request.use((config) => {
    const token = localStorage.getItem('access_token');
    if (token) {
      config.headers.Authorization = token;
    }
    return config;
  });
  return http;
}
