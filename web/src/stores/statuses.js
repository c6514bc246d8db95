import { ref } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';

export const useStatusesStore = defineStore('statuses', () => {
  const api = useApi('/api/statuses/');
  const statuses = ref([]);

  async function findAll() {
    const answer = await api.GET();
    if (answer?.data != null) {
      statuses.value = answer.data;
    }
  }

  return { statuses, findAll };
});
