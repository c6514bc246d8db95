// The single-key shortcuts, which act only while no field has the focus, and
// their one setting, kept in the browser's local storage.
const STORAGE_KEY = 'tracker.shortcuts';

export const SHORTCUTS = [
  { keys: ['n'], does: 'New card in the focused column' },
  { keys: ['?'], does: 'This list of keys' },
  { keys: ['/', 'Ctrl+K'], does: 'Search every project (Ctrl+K also while shortcuts are off)' },
];

// The keys of a card's handle, which work whatever the setting.
export const MOVE_KEYS = [
  { keys: ['Space', 'Enter'], does: "On a card's handle: pick the card up, or drop it" },
  { keys: ['↑', '↓'], does: 'Move the picked-up card within its column' },
  { keys: ['←', '→'], does: 'Move the picked-up card to the neighbouring column' },
  { keys: ['Escape'], does: 'Put the picked-up card back where it was' },
  { keys: ['←', '→'], does: 'On a column heading: move the column one place' },
];

export function loadShortcutsOn(storage = globalThis.localStorage) {
  return storage?.getItem(STORAGE_KEY) !== 'off';
}

export function saveShortcutsOn(on, storage = globalThis.localStorage) {
  storage?.setItem(STORAGE_KEY, on ? 'on' : 'off');
}

// A key meant for a field, a control's own keys or a chord is not a shortcut.
export function isShortcutKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return false;
  const target = event.target;
  const typing =
    target instanceof Element &&
    (target.isContentEditable || target.closest('input, textarea, select, [role="textbox"]'));
  return !typing;
}
