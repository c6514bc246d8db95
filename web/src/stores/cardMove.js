import { nextTick, ref } from 'vue';
import { defineStore } from 'pinia';
import { useIssuesStore } from '@/stores/issues';
import { useStatusesStore } from '@/stores/statuses';
import { useAnnouncerStore } from '@/stores/announcer';
import { arrowTarget, batchOf, locate, moveCard } from '@/board/cardMoves';

// Moving a card without a drag: lifted by its handle's keys and moved by the
// arrow keys, or placed at once from its menu. Each move ends in the batch
// that a drag sends, and each step is said in words in the live region.
export const useCardMoveStore = defineStore('cardMove', () => {
  const issues = useIssuesStore();
  const statuses = useStatusesStore();
  const { announce } = useAnnouncerStore();
  // The lifted card: its id, title, where it was lifted and where it is now.
  const lifted = ref(null);
  // True from a move of this client until the board has read its result back,
  // so that the change is not taken for a teammate's.
  const ownChange = ref(false);

  const columns = () => issues.issuesObj;
  const order = () => statuses.statuses.map((status) => status.id);
  const columnName = (statusId) => statuses.statuses.find((s) => s.id === statusId)?.name ?? '';
  const positionIn = ({ statusId, index }) =>
    `position ${index + 1} of ${columns()[statusId].length}`;

  // Gives the handle of the card its focus back once the board shows it,
  // wherever the move has put it.
  async function focusHandle(id) {
    await nextTick();
    document.querySelector(`[data-issue="${id}"] .handle`)?.focus();
  }

  function lift(issue) {
    if (lifted.value) abandon();
    const at = locate(columns(), order(), issue.id);
    if (!at) return;
    lifted.value = { id: issue.id, name: issue.name, from: at, at };
    issues.dragging = true;
    announce(`Picked up ${issue.name}, ${positionIn(at)} in ${columnName(at.statusId)}`);
  }

  function step(key) {
    const { at, id } = lifted.value;
    const target = arrowTarget(columns(), order(), at, key);
    if (!target) return;
    moveCard(columns(), at, target);
    lifted.value = { ...lifted.value, at: target };
    announce(`Moved to ${columnName(target.statusId)}, ${positionIn(target)}`);
    focusHandle(id);
  }

  // Sends the receiving column's order, as a drop of a drag does; a card put
  // back where it was sends nothing.
  async function send(id, from, to) {
    if (from.statusId === to.statusId && from.index === to.index) return;
    ownChange.value = true;
    try {
      await issues.updatePositions(batchOf(columns(), to.statusId));
    } finally {
      // The board shows the read-back order by the next tick.
      await nextTick();
      ownChange.value = false;
    }
    focusHandle(id);
  }

  async function drop() {
    const { id, from, at } = lifted.value;
    lifted.value = null;
    issues.dragging = false;
    announce('Dropped');
    await send(id, from, at);
  }

  // Puts the lifted card back where it was lifted, sending nothing; the
  // focus stays where it went.
  function abandon() {
    const { id, from, at } = lifted.value;
    moveCard(columns(), at, from);
    lifted.value = null;
    issues.dragging = false;
    announce(`Move cancelled, back in ${columnName(from.statusId)} at position ${from.index + 1}`);
    return id;
  }

  // Escape: the card goes back, and its handle keeps the focus.
  function cancel() {
    focusHandle(abandon());
  }

  // Puts the card at `target` at once, as the card menu's "Move to" does.
  async function moveTo(issue, target) {
    const from = locate(columns(), order(), issue.id);
    if (!from) return;
    moveCard(columns(), from, target);
    announce(`Moved ${issue.name} to ${columnName(target.statusId)}, ${positionIn(target)}`);
    await send(issue.id, from, target);
  }

  return { lifted, ownChange, lift, step, drop, cancel, abandon, moveTo };
});
