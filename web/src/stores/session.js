import { ref } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';
import { clearToken, readToken, storeToken } from '@/auth/session';
import { roleAllows } from '@/auth/roles';

// Who is signed in, and with which role. The service is asked only when a
// token is stored, so a service without sign-in never sees these requests.
export const useSessionStore = defineStore('session', () => {
  const api = useApi();
  const login = ref(null);
  const role = ref(null);
  const userId = ref(null);

  async function load() {
    if (!readToken()) return;
    const answer = await api.GET({ url: '/api/account' });
    login.value = answer?.data?.login ?? null;
    role.value = answer?.data?.role ?? null;
    userId.value = answer?.data?.id ?? null;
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
    role.value = null;
    userId.value = null;
  }

  // Whether the page offers what needs at least the role `least`.
  const allows = (least) => roleAllows(role.value, least);

  return { login, role, userId, load, signedIn, signOut, allows };
});
