import { shallowRef } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';

// The people who may be assigned or named, for pickers and avatars. Read once,
// when something first needs them, so a board without assignees asks nothing.
export const useUsersStore = defineStore('users', () => {
  const api = useApi('/api/users');
  const users = shallowRef([]);
  let reading = null;

  async function read() {
    const answer = await api.GET();
    if (answer?.data != null) {
      users.value = answer.data;
    }
  }

  // Reads the users unless they were read already or are being read.
  function need() {
    reading ??= read();
    return reading;
  }

  // Reads them again, as after a user changed their name.
  function reload() {
    reading = read();
    return reading;
  }

  const byId = (id) => users.value.find((user) => user.id === id);

  return { users, need, reload, byId };
});
