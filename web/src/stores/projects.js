import { ref } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';
import { useListRead } from '@/composables/useListRead';
import { refusal } from '@/composables/refusal';

export const useProjectsStore = defineStore('projects', () => {
  const api = useApi('/api/projects');
  const projects = ref([]);

  const { load: findAll, reading: listing } = useListRead(async () => {
    const answer = await api.GET();
    if (answer?.data != null) {
      projects.value = answer.data;
    }
  });

  async function create({ name, description, key }) {
    if (!name || !key) {
      throw new Error('Project name and key is required');
    }
    const answer = await api.POST({ body: { name, description, key } });
    if (answer?.data != null) {
      projects.value.push(answer.data);
    }
  }

  // Yields nothing once the service has stored the change, else its message.
  async function update(id, { name, description }) {
    const refused = refusal('the project was not saved');
    const answer = await api.PUT({
      param: id,
      body: { name, description },
      onError: refused.onError,
    });
    if (answer?.data == null) return refused.message;
    const index = projects.value.findIndex((project) => project.id === id);
    if (index !== -1) {
      projects.value[index] = answer.data;
    }
    return undefined;
  }

  // Yields nothing once the service has removed the project, else its message.
  async function remove(id) {
    const refused = refusal('the project was not deleted');
    const answer = await api.DELETE({ param: id, onError: refused.onError });
    if (!answer?.data) return refused.message;
    projects.value = projects.value.filter((project) => project.id !== id);
    return undefined;
  }

  // The project that a board address names: keys match without regard to letter
  // case, and the lowest id wins when several projects share a key.
  function projectByKey(key) {
    const wanted = String(key ?? '').toUpperCase();
    return projects.value
      .filter((project) => String(project.key).toUpperCase() === wanted)
      .reduce((first, project) => (first && first.id < project.id ? first : project), undefined);
  }

  return { projects, findAll, listing, create, update, remove, projectByKey };
});
