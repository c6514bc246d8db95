import { onBeforeUnmount, onMounted } from 'vue';

// The page's keyboard shortcuts. A key counts only when no field has focus, no
// other handler took it and Alt is not held, so typing is never taken.

// Whether the event comes from a place where keys are typed.
export function typingIn(target) {
  if (!(target instanceof Element)) return false;
  return !!target.closest(
    'input, textarea, select, [contenteditable=""], [contenteditable="true"]',
  );
}

// The name of a key press as the tables write it: "/", "?", "n", "ctrl+k"
// (Cmd counts as Ctrl).
export function keyName(event) {
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  return event.ctrlKey || event.metaKey ? `ctrl+${key}` : key;
}

// The handler of `keys` ({ "/": fn, "ctrl+k": fn }) for a key press, if any.
export function shortcutFor(keys, event) {
  if (event.defaultPrevented || event.altKey || typingIn(event.target)) return undefined;
  return keys[keyName(event)];
}

// Binds the keys on the document while the calling component is mounted.
export function useShortcuts(keys) {
  const pressed = (event) => {
    const handler = shortcutFor(keys, event);
    if (!handler) return;
    event.preventDefault();
    handler(event);
  };
  onMounted(() => document.addEventListener('keydown', pressed));
  onBeforeUnmount(() => document.removeEventListener('keydown', pressed));
}
