import { cloneVNode, h } from 'vue';
import { PlainAvatar, PlainButton, PlainIcon, PlainListItem } from './plainMarkup';

// A card of the board, in the library's plain markup: a board holds hundreds
// of cards, so each is one functional component whose parts are called as
// functions rather than mounted as components of their own. A card that the
// user may not change has no drag handle and no menu.
export function IssueCard({ issue, readOnly }) {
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
        ],
        append: () => [
          h('div', { class: 'v-list-item-action ga-2' }, [
            PlainAvatar({ color: 'blue', size: '28' }),
            ...(readOnly ? [] : [menu]),
          ]),
        ],
      },
    },
  );
  return cloneVNode(item, { role: 'listitem', 'aria-label': issue.name });
}
IssueCard.props = ['issue', 'readOnly'];
