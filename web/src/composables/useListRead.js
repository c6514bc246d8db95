import { computed, ref } from 'vue';

// A store's list read: `read` wrapped so that `reading` is true while one is in
// flight, which lets changes heard meanwhile wait for the list.
export function useListRead(read) {
  const inFlight = ref(0);

  async function load(...args) {
    inFlight.value++;
    try {
      return await read(...args);
    } finally {
      inFlight.value--;
    }
  }

  return { load, reading: computed(() => inFlight.value > 0) };
}
