import { onBeforeUnmount, onMounted } from 'vue';
import { useShortcutsStore } from '@/stores/shortcuts';
import { isShortcutKey } from './shortcutKeys';

// Calls `action` on `key` pressed anywhere on the page while the shortcuts
// are on and no field has the focus.
export function useShortcut(key, action) {
  const shortcuts = useShortcutsStore();
  function pressed(event) {
    if (event.key !== key || !shortcuts.on || !isShortcutKey(event)) return;
    event.preventDefault();
    action();
  }
  onMounted(() => document.addEventListener('keydown', pressed));
  onBeforeUnmount(() => document.removeEventListener('keydown', pressed));
}
