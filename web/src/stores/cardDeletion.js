import { ref } from 'vue';
import { defineStore } from 'pinia';
import { authorizationHeaders } from '@/auth/session';
import { useIssuesStore } from './issues';
import { useNoticesStore } from './notices';

// How long a deleted card can be brought back before its deletion is sent.
export const UNDO_MS = 5000;

// A card's deletion with a moment to undo it: the card leaves its column at
// once, and the DELETE goes out when the moment ends, when another card is
// deleted, or when the board or the page is left. Undo puts the card back
// and sends nothing.
export const useCardDeletionStore = defineStore('cardDeletion', () => {
  const issues = useIssuesStore();
  const notices = useNoticesStore();
  // The issue whose deletion waits, or null.
  const pending = ref(null);
  let timer;

  // Takes the waiting issue, so that it is sent or undone once only.
  function take() {
    clearTimeout(timer);
    const issue = pending.value;
    pending.value = null;
    return issue;
  }

  async function send() {
    const issue = take();
    if (!issue) return;
    const failure = await issues.remove(issue.id);
    issues.unhide(issue.id);
    if (failure) notices.refused(failure);
  }

  function start(issue) {
    send();
    issues.hide(issue.id);
    pending.value = issue;
    timer = setTimeout(send, UNDO_MS);
  }

  function undo() {
    const issue = take();
    if (issue) issues.unhide(issue.id);
  }

  // A page that goes away cannot wait for an answer: the request is handed to
  // the browser, which sends it after the page has gone.
  function sendAsPageLeaves() {
    const issue = take();
    if (!issue) return;
    issues.forget(issue.id);
    issues.unhide(issue.id);
    fetch(`/api/issues/${issue.id}`, {
      method: 'DELETE',
      headers: authorizationHeaders(),
      keepalive: true,
    });
  }

  return { pending, start, undo, send, sendAsPageLeaves };
});
