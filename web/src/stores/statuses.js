import { ref } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';
import { useListRead } from '@/composables/useListRead';
import { refusal } from '@/composables/refusal';

export const useStatusesStore = defineStore('statuses', () => {
  const api = useApi('/api/statuses/');
  // The writes go to the paths without the list's slash.
  const writes = useApi('/api/statuses');
  const statuses = ref([]);

  const { load: findAll, reading: listing } = useListRead(async () => {
    const answer = await api.GET();
    if (answer?.data != null) {
      statuses.value = answer.data;
    }
  });

  // Each change below yields nothing once the service has stored it, else the
  // service's message; the list changes only on success.

  // A new column goes to the right end. The list that its live event asks for
  // may have arrived first, holding it already.
  async function create(name) {
    const refused = refusal('the column was not added');
    const answer = await writes.POST({ body: { name }, onError: refused.onError });
    if (answer?.data == null) return refused.message;
    const others = statuses.value.filter((status) => status.id !== answer.data.id);
    statuses.value = [...others, answer.data];
    return undefined;
  }

  async function rename(id, name) {
    const refused = refusal('the column was not renamed');
    const answer = await writes.PATCH({ param: id, body: { name }, onError: refused.onError });
    if (answer?.data == null) return refused.message;
    statuses.value = statuses.value.map((status) => (status.id === id ? answer.data : status));
    return undefined;
  }

  // Puts the column one place to the left (-1) or right (+1), sending the
  // order of every column.
  async function move(id, step) {
    const ids = statuses.value.map((status) => status.id);
    const from = ids.indexOf(id);
    const to = from + step;
    if (from < 0 || to < 0 || to >= ids.length) return undefined;
    [ids[from], ids[to]] = [ids[to], ids[from]];
    const refused = refusal('the columns were not ordered');
    const answer = await writes.POST({
      param: 'positions',
      body: { positions: ids },
      onError: refused.onError,
    });
    if (answer?.data == null) return refused.message;
    const byId = new Map(statuses.value.map((status) => [status.id, status]));
    statuses.value = ids.map((each, position) => ({ ...byId.get(each), position }));
    return undefined;
  }

  async function remove(id) {
    const refused = refusal('the column was not deleted');
    const answer = await writes.DELETE({ param: id, onError: refused.onError });
    if (!answer?.data) return refused.message;
    statuses.value = statuses.value.filter((status) => status.id !== id);
    return undefined;
  }

  return { statuses, findAll, listing, create, rename, move, remove };
});
