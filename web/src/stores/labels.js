import { ref, shallowRef } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';

// The colours a label may have, as the service names them and Vuetify shows them.
export const LABEL_COLORS = [
  'red',
  'orange',
  'yellow',
  'green',
  'teal',
  'blue',
  'indigo',
  'purple',
  'pink',
  'grey',
];

// The labels of the board's project, read once something first needs them (a
// card with labels, the label filter, a picker), so a board without labels
// asks nothing.
export const useLabelsStore = defineStore('labels', () => {
  const api = useApi();
  const labels = shallowRef([]);
  // The project whose labels are held or being read.
  const projectId = ref(null);
  let reading = null;

  async function read(id) {
    const answer = await api.GET({ url: `/api/projects/${id}/labels` });
    if (answer?.data != null && projectId.value === id) labels.value = answer.data;
  }

  // Reads the project's labels unless they are held or being read already.
  function need(id) {
    if (id == null) return undefined;
    if (projectId.value !== id || reading === null) {
      projectId.value = id;
      labels.value = [];
      reading = read(id);
    }
    return reading;
  }

  // Yields the new label, or the service's message as `failure`.
  async function create(name, color) {
    let failure = 'the label was not created';
    const answer = await api.POST({
      url: `/api/projects/${projectId.value}/labels`,
      body: { name, color },
      onError: (message) => (failure = message || failure),
    });
    if (answer?.data == null) return { failure };
    labels.value = [...labels.value, answer.data].sort((a, b) =>
      a.name.localeCompare(b.name, undefined, { sensitivity: 'base' }),
    );
    return { label: answer.data };
  }

  const byId = (id) => labels.value.find((label) => label.id === id);

  return { labels, projectId, need, create, byId };
});
