import { ref } from 'vue';
import { defineStore } from 'pinia';

// The one line that the page shows at its foot for a moment: a control's
// outcome, such as the service's refusal of a change.
export const useNoticesStore = defineStore('notices', () => {
  const text = ref('');
  const shown = ref(false);

  function show(message) {
    text.value = message;
    shown.value = true;
  }

  return { text, shown, show };
});
