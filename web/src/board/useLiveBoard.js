import { onBeforeUnmount, onMounted, watch } from 'vue';
import { useIssuesStore } from '@/stores/issues';
import { useStatusesStore } from '@/stores/statuses';
import { useProjectsStore } from '@/stores/projects';
import { subscribeToEvents } from './liveEvents';

// Keeps the board's stores in step with the changes of every client while the
// board is shown. Changes that arrive during a drag wait for the drop.
export function useLiveBoard() {
  const issues = useIssuesStore();
  const statuses = useStatusesStore();
  const projects = useProjectsStore();
  const waiting = [];
  // A reload asks for what the board asked for: its project's issues.
  const reloadIssues = () => issues.findAll(issues.project);

  function apply(type, data) {
    if (type === 'issue') {
      if (data.op === 'deleted') issues.forget(data.id);
      else issues.refresh(data.id);
    } else if (type === 'positions') {
      const status = statuses.statuses.find((s) => s.id === data.status_id);
      if (!status || !issues.place(status, data.ids)) reloadIssues();
    } else if (type === 'status') {
      statuses.findAll();
    } else if (type === 'project') {
      // A removed project takes its issues along.
      projects.findAll();
      reloadIssues();
    } else if (type === 'reset') {
      projects.findAll();
      statuses.findAll();
      reloadIssues();
    }
  }

  function receive(type, data) {
    if (issues.dragging) waiting.push([type, data]);
    else apply(type, data);
  }

  watch(
    () => issues.dragging,
    (dragging) => {
      if (!dragging) waiting.splice(0).forEach(([type, data]) => apply(type, data));
    },
  );

  let stop;
  onMounted(() => {
    stop = subscribeToEvents(receive);
  });
  onBeforeUnmount(() => stop?.());
}
