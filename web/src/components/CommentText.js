import { h } from 'vue';
import { linkParts } from '@/board/people';

// A comment's body as text, its web addresses as links that open apart from
// the board. Never markup: the text is written as text nodes.
export function CommentText({ text }) {
  return h(
    'div',
    { class: 'text-body-2 comment-text' },
    linkParts(text).map((part) =>
      part.href
        ? h('a', { href: part.href, target: '_blank', rel: 'noopener noreferrer' }, part.text)
        : part.text,
    ),
  );
}
CommentText.props = ['text'];
