import { ref } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';
import { useListRead } from '@/composables/useListRead';

export const useStatusesStore = defineStore('statuses', () => {
  const api = useApi('/api/statuses/');
  const statuses = ref([]);

  const { load: findAll, reading: listing } = useListRead(async () => {
    const answer = await api.GET();
    if (answer?.data != null) {
      statuses.value = answer.data;
    }
  });

  return { statuses, findAll, listing };
});
