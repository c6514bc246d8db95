import { computed, ref } from 'vue';

// A menu built on its first opening: until then only its button is in the page,
// which saves setting up an overlay for every column and card of a board.
// Bind the button (an element or a component) with ref="activator", call `open`
// on its click, and render the v-menu with v-if="built", v-model="shown" and
// :activator="element"; from then on the menu opens and closes by itself. A
// dialog, which has no button of its own, is shown with `show` instead, and
// rendered with v-if="built" and v-model="shown" alone.
export function useMenuOnOpen() {
  const activator = ref(null);
  const built = ref(false);
  const shown = ref(false);
  const element = computed(() => activator.value?.$el ?? activator.value);

  function open() {
    if (!built.value) {
      built.value = true;
      shown.value = true;
    }
  }

  function show() {
    built.value = true;
    shown.value = true;
  }

  return { activator, built, shown, element, open, show };
}
