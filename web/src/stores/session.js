import { ref } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';
import { clearToken, readToken, storeToken } from '@/auth/session';

// Who is signed in. The service is asked only when a token is stored, so a
// service without sign-in never sees these requests.
export const useSessionStore = defineStore('session', () => {
  const api = useApi();
  const login = ref(null);

  async function load() {
    if (!readToken()) return;
    const answer = await api.GET({ url: '/api/session' });
    login.value = answer?.data?.login ?? null;
  }

  // Keeps the token of a sign-in; yields whether there was one.
  function signedIn(data, name) {
    if (!data?.access_token) return false;
    storeToken(data.access_token);
    login.value = name;
    return true;
  }

  async function signOut() {
    await api.POST({ url: '/api/logout' });
    clearToken();
    login.value = null;
  }

  return { login, load, signedIn, signOut };
});
