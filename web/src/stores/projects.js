import { ref } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';
import { useListRead } from '@/composables/useListRead';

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

  async function update(id, { name, description }) {
    const answer = await api.PUT({ param: id, body: { name, description } });
    const index = projects.value.findIndex((project) => project.id === id);
    if (answer?.data != null && index !== -1) {
      projects.value[index] = answer.data;
    }
  }

  async function remove(id) {
    const answer = await api.DELETE({ param: id });
    if (answer?.data) {
      projects.value = projects.value.filter((project) => project.id !== id);
    }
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
