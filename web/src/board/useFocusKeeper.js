import { onBeforeUnmount, watch } from 'vue';
import { useIssuesStore } from '@/stores/issues';
import { useCardMoveStore } from '@/stores/cardMove';
import { useAnnouncerStore } from '@/stores/announcer';
import { locate } from './cardMoves';

// Keeps the keyboard's place on the board: the card that has the focus keeps
// it when the card re-mounts, in another column or after a teammate's change
// re-orders its column, and a teammate's change to it is said in words.
// `board` is the board's element, `order` the status ids from left to right,
// `columnName` names a column by its status id.
export function useFocusKeeper(board, order, columnName) {
  const issues = useIssuesStore();
  const cardMove = useCardMoveStore();
  const { announce } = useAnnouncerStore();
  // The focused card's id, whether its handle had the focus, and what it was.
  let focused = null;

  const cardElement = (id) => board.value?.querySelector(`[data-issue="${id}"]`);
  function describe(id) {
    const at = locate(issues.issuesObj, order(), id);
    const issue = at && issues.issuesObj[at.statusId][at.index];
    return at && { name: issue.name, column: columnName(at.statusId), ...at };
  }

  function focusIn(event) {
    const card = event.target.closest('[data-issue]');
    if (!card) {
      focused = null;
      return;
    }
    const id = Number(card.dataset.issue);
    focused = { id, handle: event.target.matches('.handle'), seen: describe(id) };
  }

  // Focus that went to the page's body was lost with a re-mounted card.
  function restore() {
    if (!focused) return;
    const active = document.activeElement;
    if (active && active !== document.body) return;
    const card = cardElement(focused.id);
    (focused.handle ? card?.querySelector('.handle') : card)?.focus();
  }

  function teammateChanged() {
    if (!focused) return;
    const now = describe(focused.id);
    const before = focused.seen;
    focused.seen = now;
    if (!before || cardMove.lifted || cardMove.ownChange) return;
    if (!now) {
      focused = null;
      announce(`${before.name} is no longer on the board`);
      return;
    }
    const moved = now.statusId !== before.statusId || now.index !== before.index;
    if (!moved && now.name === before.name) return;
    const length = issues.issuesObj[now.statusId].length;
    announce(`${now.name} changed: in ${now.column}, position ${now.index + 1} of ${length}`);
  }

  watch(
    () => issues.issuesObj,
    () => {
      // Said before the focus comes back, whose focusin takes the new place as seen.
      teammateChanged();
      restore();
    },
    { flush: 'post' },
  );
  // The board's element comes and goes with its columns.
  watch(
    board,
    (element, before) => {
      before?.removeEventListener('focusin', focusIn);
      element?.addEventListener('focusin', focusIn);
    },
    { immediate: true },
  );
  onBeforeUnmount(() => board.value?.removeEventListener('focusin', focusIn));

  // Gives the focus back to the card, as when its details close.
  function focusCard(id) {
    cardElement(id)?.focus();
  }
  return { focusCard };
}
