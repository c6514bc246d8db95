import { nextTick, ref } from 'vue';
import { defineStore } from 'pinia';

// The words of the board's one polite live region. The region is emptied
// first, so that the same words said twice are read twice.
export const useAnnouncerStore = defineStore('announcer', () => {
  const message = ref('');

  async function announce(text) {
    message.value = '';
    await nextTick();
    message.value = text;
  }

  return { message, announce };
});
