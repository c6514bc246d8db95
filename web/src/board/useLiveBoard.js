import { onBeforeUnmount, watch } from 'vue';
import { useIssuesStore } from '@/stores/issues';
import { useStatusesStore } from '@/stores/statuses';
import { useProjectsStore } from '@/stores/projects';
import { useCollaborationStore } from '@/stores/collaboration';
import { subscribeToEvents } from './liveEvents';

// Keeps the board's stores in step with the changes of every client while
// `shown()` holds. A change waits while a card is dragged or a list is read,
// then the waiting ones apply in order, so that a list read before a change
// never hides it.
export function useLiveBoard(shown) {
  const issues = useIssuesStore();
  const statuses = useStatusesStore();
  const projects = useProjectsStore();
  const collaboration = useCollaborationStore();
  // A board's issues are those of the project that it asked for.
  const readIssues = () => issues.findAll(issues.project);
  const lists = [
    { read: () => projects.findAll(), reading: () => projects.listing },
    { read: () => statuses.findAll(), reading: () => statuses.listing },
    { read: readIssues, reading: () => issues.listing },
  ];
  const readingAny = () => lists.some((list) => list.reading());

  // One handler per kind of event that the service publishes.
  const handlers = {
    issue: ({ op, id }) => {
      if (op === 'deleted') return issues.forget(id);
      collaboration.changed(id);
      return issues.refresh(id);
    },
    // A card shows its count of comments; open details show them.
    comment: ({ issue_id }) => {
      collaboration.changed(issue_id);
      issues.refresh(issue_id);
    },
    positions: ({ status_id, ids }) => {
      const status = statuses.statuses.find((s) => s.id === status_id);
      if (!status || !issues.place(status, ids)) readIssues();
    },
    status: () => statuses.findAll(),
    // A removed project takes its issues along.
    project: () => {
      projects.findAll();
      readIssues();
    },
    // Changes may have been missed.
    reset: () => lists.forEach((list) => list.read()),
  };

  const waiting = [];
  function applyWaiting() {
    while (waiting.length && !issues.dragging && !readingAny()) waiting.shift()();
  }
  function later(change) {
    waiting.push(change);
    applyWaiting();
  }

  function received(kind, data) {
    if (!Object.hasOwn(handlers, kind)) {
      console.error('event of an unknown kind', kind);
      return;
    }
    later(() => handlers[kind](data));
  }

  // The first stream is sent along with the board's own lists. A list still
  // being read when the service answers the stream is taken to hold every
  // change before the stream opens, as the service reads it alongside; one
  // answered earlier may miss changes made since, and is read again once the
  // stream is open. A later stream may have missed anything in the gap.
  let answeredEarlier = [];
  function answered() {
    answeredEarlier = lists.filter((list) => !list.reading());
  }
  function opened(again) {
    const stale = again ? lists : answeredEarlier;
    later(() => stale.forEach((list) => list.read()));
  }

  watch([() => issues.dragging, readingAny], applyWaiting);

  let stop;
  function follow(on) {
    stop?.();
    stop = undefined;
    waiting.length = 0;
    if (on) stop = subscribeToEvents({ onAnswer: answered, onOpen: opened, onEvent: received });
  }
  watch(shown, follow, { immediate: true });
  onBeforeUnmount(() => follow(false));
}
