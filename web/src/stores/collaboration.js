import { ref, shallowRef } from 'vue';
import { defineStore } from 'pinia';
import { useApi } from '@/composables/useApi';

// The comments and the history of the issue whose details are open. Each read
// replaces what was shown; a read that an older one overtakes is dropped.
export const useCollaborationStore = defineStore('collaboration', () => {
  const issues = useApi('/api/issues');
  const commentsApi = useApi('/api/comments');
  const issueId = ref(null);
  const comments = shallowRef([]);
  const history = shallowRef([]);
  let reads = 0;

  async function read(id) {
    const read = ++reads;
    const [listed, entries] = await Promise.all([
      issues.GET({ param: `${id}/comments` }),
      issues.GET({ param: `${id}/history` }),
    ]);
    if (read !== reads || issueId.value !== id) return;
    if (listed?.data != null) comments.value = listed.data;
    if (entries?.data != null) history.value = entries.data;
  }

  // Shows the issue's comments and history.
  function open(id) {
    if (issueId.value !== id) {
      comments.value = [];
      history.value = [];
    }
    issueId.value = id;
    return read(id);
  }

  // Reads the shown issue's again when it is the one that changed.
  function changed(id) {
    return issueId.value === id ? read(id) : undefined;
  }

  // Each write yields nothing on success, else the service's message.
  async function write(send) {
    let failure = 'the comment was not saved';
    const answer = await send((message) => (failure = message || failure));
    if (answer?.data == null) return failure;
    await read(issueId.value);
    return undefined;
  }

  const add = (body) =>
    write((onError) => issues.POST({ param: `${issueId.value}/comments`, body: { body }, onError }));
  const edit = (id, body) => write((onError) => commentsApi.PATCH({ param: id, body: { body }, onError }));
  const remove = (id) => write((onError) => commentsApi.DELETE({ param: id, onError }));

  return { issueId, comments, history, open, changed, add, edit, remove };
});
