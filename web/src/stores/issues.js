import { ref, shallowReactive, shallowRef } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';
import { useListRead } from '@/composables/useListRead';
import { refusal } from '@/composables/refusal';

export const useIssuesStore = defineStore('issues', () => {
  const api = useApi('/api/issues');
  // One project's issues: the list's own path, so no redirect is followed.
  const projectList = useApi('/api/issues/');
  // A board holds thousands of issues, so neither the list nor its columns make
  // a reactive proxy of each: an issue is replaced, never changed in place.
  const issues = shallowRef([]);
  const issuesObj = shallowRef({});
  const selectedIssue = ref(null);
  // The project key that the list was last asked for, or null for every issue.
  const project = ref(null);
  // True while a card is dragged: changes of others wait until the drop.
  const dragging = ref(false);
  // The ids of the cards whose deletion waits for its undo to expire: they
  // stay in the list but leave their columns.
  const hidden = shallowRef(new Set());

  // Lists every issue, or with `projectKey` only that project's; a reload after a
  // re-ordering asks for what the last list asked for.
  const { load: findAll, reading: listing } = useListRead(async (projectKey = null) => {
    project.value = projectKey;
    const answer = await (projectKey === null
      ? api.GET()
      : projectList.GET({ query: `project=${encodeURIComponent(projectKey)}` }));
    if (answer?.data != null) {
      issues.value = answer.data;
    }
  });

  // Yields the fetched issue, or nothing when the service did not deliver it.
  async function findById(id) {
    const answer = await api.GET({ param: id });
    if (answer?.data == null) {
      return undefined;
    }
    selectedIssue.value = answer.data;
    return answer.data;
  }

  // Sends the issue at the foot of its column, then its labels when any are
  // given. Yields false, sending nothing, when the record lacks its name,
  // project or status.
  async function create(issue, labelIds = []) {
    if (!issue.name || !issue.project_id || !issue.status_id) {
      return false;
    }
    const column = issuesObj.value[issue.status_id];
    if (column?.length) {
      issue.position = column[column.length - 1].position + 1;
    }
    const answer = await api.POST({ body: issue });
    if (answer?.data != null) {
      put(answer.data);
      if (labelIds.length) await update(answer.data.id, { label_ids: labelIds });
    }
    return true;
  }

  // The service's answer does not matter: the reload shows what it stored.
  async function updatePositions({ status_id, positions }) {
    await api.POST({ param: 'positions', body: { status_id, positions } });
    await findAll(project.value);
  }

  // Sends the changed keys of one issue and puts the stored issue in the place
  // of the old one. Yields nothing on success, else the service's message.
  async function update(id, changes) {
    let failure = 'the change was not saved';
    const answer = await api.PATCH({
      param: id,
      body: changes,
      onError: (message) => (failure = message || failure),
    });
    if (answer?.data == null) {
      return failure;
    }
    issues.value = issues.value.map((issue) => (issue.id === id ? answer.data : issue));
    if (selectedIssue.value?.id === id) {
      selectedIssue.value = answer.data;
    }
    return undefined;
  }

  // Reads one issue again after another client changed it: the stored issue
  // takes its place, or is added; one the service no longer has leaves.
  async function refresh(id) {
    let refused = false;
    const answer = await api.GET({ param: id, onError: (message) => (refused = !!message) });
    if (answer?.data != null) {
      put(answer.data);
      if (selectedIssue.value?.id === id) {
        selectedIssue.value = answer.data;
      }
    } else if (refused) {
      forget(id);
    }
  }

  // The stored issue takes the place of the one with its id, or is added. The
  // live event of a creation may be read back before the creation's own answer.
  function put(stored) {
    const known = issues.value.some((issue) => issue.id === stored.id);
    issues.value = known
      ? issues.value.map((issue) => (issue.id === stored.id ? stored : issue))
      : [...issues.value, stored];
  }

  function forget(id) {
    issues.value = issues.value.filter((issue) => issue.id !== id);
  }

  // Puts the listed issues into `status` in list order, as a batch of another
  // client did. False, changing nothing, when an issue is not known here.
  function place(status, ids) {
    const byId = new Map(issues.value.map((issue) => [issue.id, issue]));
    if (!ids.every((id) => byId.has(id))) {
      return false;
    }
    issues.value = issues.value.map((issue) => {
      const index = ids.indexOf(issue.id);
      return index < 0 ? issue : { ...issue, position: index, status_id: status.id, status };
    });
    return true;
  }

  // Yields nothing once the service has removed the issue, else its message.
  async function remove(id) {
    const refused = refusal('the card was not deleted');
    const answer = await api.DELETE({ param: id, onError: refused.onError });
    if (!answer?.data) return refused.message;
    issues.value = issues.value.filter((issue) => issue.id !== id);
    return undefined;
  }

  function hide(id) {
    hidden.value = new Set(hidden.value).add(id);
  }

  function unhide(id) {
    const ids = new Set(hidden.value);
    ids.delete(id);
    hidden.value = ids;
  }

  // Groups the issues by status, each column sorted by position, leaving out
  // the hidden ones. With
  // `projectId` given, only that project's issues take part (none for null).
  // A column itself is reactive, since a drag changes it in place.
  function genIssuesObj(statuses, projectId) {
    const grouped = {};
    for (const status of statuses) {
      grouped[status.id] = shallowReactive(
        issues.value
          .filter((issue) => issue.status_id === status.id && !hidden.value.has(issue.id))
          .filter((issue) => projectId === undefined || issue.project_id === projectId)
          .sort((a, b) => a.position - b.position),
      );
    }
    issuesObj.value = grouped;
  }

  return {
    issues,
    issuesObj,
    selectedIssue,
    project,
    findAll,
    listing,
    findById,
    create,
    updatePositions,
    update,
    refresh,
    forget,
    place,
    dragging,
    remove,
    hidden,
    hide,
    unhide,
    genIssuesObj,
  };
});
