import { ref } from 'vue';
import { defineStore } from 'pinia';
import { loadShortcutsOn, saveShortcutsOn } from '@/board/shortcutKeys';

// Whether the single-key shortcuts are on, and whether their list is shown.
export const useShortcutsStore = defineStore('shortcuts', () => {
  const on = ref(loadShortcutsOn());
  const helpShown = ref(false);

  function setOn(value) {
    on.value = value;
    saveShortcutsOn(value);
  }

  return { on, helpShown, setOn };
});
