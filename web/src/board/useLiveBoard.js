import { onBeforeUnmount, onMounted, watch } from 'vue';
import { useIssuesStore } from '@/stores/issues';
import { useStatusesStore } from '@/stores/statuses';
import { useProjectsStore } from '@/stores/projects';
import { subscribeToEvents } from './liveEvents';

// Keeps the board's stores in step with the changes of every client while the
// board is shown. Changes that arrive during a drag wait for the drop; those
// that arrive while lists are read again wait for them, so that a list read
// before a change never hides it.
export function useLiveBoard() {
  const issues = useIssuesStore();
  const statuses = useStatusesStore();
  const projects = useProjectsStore();
  const waiting = [];
  let reloading = false;
  // A reload asks for what the board asked for: its project's issues.
  const reloadIssues = () => issues.findAll(issues.project);

  async function reload(...loads) {
    reloading = true;
    await Promise.all(loads.map((load) => load()));
    reloading = false;
    applyWaiting();
  }

  function apply(type, data) {
    if (type === 'issue') {
      if (data.op === 'deleted') issues.forget(data.id);
      else issues.refresh(data.id);
    } else if (type === 'positions') {
      const status = statuses.statuses.find((s) => s.id === data.status_id);
      if (!status || !issues.place(status, data.ids)) reload(reloadIssues);
    } else if (type === 'status') {
      reload(statuses.findAll);
    } else if (type === 'project') {
      // A removed project takes its issues along.
      reload(projects.findAll, reloadIssues);
    } else if (type === 'reset') {
      reload(projects.findAll, statuses.findAll, reloadIssues);
    }
  }

  function applyWaiting() {
    while (waiting.length && !issues.dragging && !reloading) apply(...waiting.shift());
  }

  function receive(type, data) {
    waiting.push([type, data]);
    applyWaiting();
  }

  watch(() => issues.dragging, applyWaiting);

  let stop;
  onMounted(() => {
    stop = subscribeToEvents(receive);
  });
  onBeforeUnmount(() => stop?.());
}
