import { ref } from 'vue';
import { defineStore } from 'pinia';

// The service's refusal of something that the page still offered (a role
// changed since the page loaded), or of a control's change that has no dialog
// of its own to show it, shown until it is dismissed.
export const useNoticesStore = defineStore('notices', () => {
  const refusal = ref('');
  const shown = ref(false);

  function refused(message) {
    refusal.value = message;
    shown.value = true;
  }

  return { refusal, shown, refused };
});
