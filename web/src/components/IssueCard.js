import { cloneVNode, h } from 'vue';
import { colourOf, initialsOf } from '@/board/people';
import { PlainAvatar, PlainButton, PlainIcon, PlainListItem } from './plainMarkup';

// The card's avatar: the assignee's initials on their colour, or muted and
// empty when nobody is assigned. `assignee` is the user, when known.
function AssigneeAvatar(issue, assignee) {
  if (issue.assignee_id == null) {
    return cloneVNode(PlainAvatar({ color: 'grey-lighten-3', size: '28' }), {
      title: 'Unassigned',
    });
  }
  const avatar = PlainAvatar({
    color: colourOf(issue.assignee_id),
    size: '28',
    text: assignee ? initialsOf(assignee) : '',
  });
  return cloneVNode(avatar, { title: assignee?.name, 'data-assignee': issue.assignee_id });
}

// The small count of a card's comments, when it has any.
function CommentCount(count) {
  return h(
    'span',
    {
      class: 'd-flex align-center ga-1 text-caption text-medium-emphasis',
      title: count === 1 ? '1 comment' : `${count} comments`,
      'data-comment-count': count,
    },
    [PlainIcon({ icon: 'mdi-comment-outline', size: 'x-small' }), String(count)],
  );
}

// The card's labels as small chips of their colours.
function LabelChips(labels) {
  return h(
    'div',
    { class: 'd-flex flex-wrap ga-1 mt-1 card-labels' },
    labels.map((label) =>
      h(
        'span',
        {
          class: `v-chip v-chip--label v-chip--size-x-small v-chip--density-compact v-chip--variant-tonal text-${label.color}`,
          'data-label': label.id,
        },
        [h('span', { class: 'v-chip__underlay' }), h('div', { class: 'v-chip__content' }, label.name)],
      ),
    ),
  );
}

// The due date, in the error colour once it has passed.
function DueDate(due, overdue) {
  return h(
    'span',
    {
      class: ['d-flex align-center ga-1 text-caption', overdue ? 'text-error' : 'text-medium-emphasis'],
      title: overdue ? `Overdue since ${due}` : `Due ${due}`,
      'data-due': due,
      'data-overdue': overdue ? '' : undefined,
    },
    [PlainIcon({ icon: 'mdi-calendar', size: 'x-small' }), due],
  );
}

// A card of the board, in the library's plain markup: a board holds hundreds
// of cards, so each is one functional component whose parts are called as
// functions rather than mounted as components of their own. A card that the
// user may not change has no drag handle and no menu.
export function IssueCard({ issue, assignee, readOnly, labels, overdue }) {
  // The handle is a button too: its keys lift and move the card.
  const handle = h(
    'button',
    { type: 'button', class: 'handle cursor-move', 'aria-label': `Move ${issue.name}` },
    [PlainIcon({ icon: 'mdi-drag' })],
  );
  const menu = cloneVNode(PlainButton({ icon: 'mdi-menu', iconSize: 'small' }, { slots: {} }), {
    'aria-label': `Menu of ${issue.name}`,
  });
  const item = PlainListItem(
    { link: true, border: true },
    {
      slots: {
        prepend: () => (readOnly ? [] : [handle]),
        default: () => [
          h('div', { class: 'v-list-item-subtitle text-caption' }, issue.description),
          h('div', { class: 'v-list-item-title' }, [
            h('div', { class: 'd-flex ga-2 align-center' }, [
              h('span', { class: 'text-body-2 text-wrap' }, issue.name),
            ]),
          ]),
          ...(labels?.length ? [LabelChips(labels)] : []),
        ],
        append: () => [
          h('div', { class: 'v-list-item-action ga-2' }, [
            ...(issue.due ? [DueDate(issue.due, overdue)] : []),
            ...(issue.comment_count > 0 ? [CommentCount(issue.comment_count)] : []),
            AssigneeAvatar(issue, assignee),
            ...(readOnly ? [] : [menu]),
          ]),
        ],
      },
    },
  );
  return cloneVNode(item, { role: 'listitem', 'aria-label': issue.name });
}
IssueCard.props = ['issue', 'assignee', 'readOnly', 'labels', 'overdue'];
