import { h } from 'vue';
import { IconSvg } from '@/plugins/icons';

// The markup that the library's components render, with the app's defaults,
// for the props named at each, without their component instances: a board
// draws a toolbar per column and an icon, an avatar and a button per card.
// tests/unit/plainMarkup.test.js compares each with the library's own, so a
// change of the library shows there.
const THEME = 'v-theme--light';

// Classes or children without the parts left out (false): a child left out
// would be a comment.
const present = (...nodes) => nodes.filter(Boolean);

// As <v-icon :icon :size>.
export function PlainIcon({ icon, size = 'default' }) {
  const classes = ['v-icon', 'notranslate', THEME, `v-icon--size-${size}`, icon];
  return h('i', { class: classes, 'aria-hidden': 'true' }, [IconSvg({ name: icon })]);
}
PlainIcon.props = ['icon', 'size'];

// As <v-btn variant="text" icon rounded><v-icon :icon :size="iconSize" /></v-btn>
// with an icon, else as <v-btn block>: the slot's text on an outlined button.
export function PlainButton({ icon, iconSize }, { slots }) {
  const classes = icon
    ? ['v-btn--icon', THEME, 'v-btn--density-compact', 'v-btn--rounded']
    : ['v-btn--block', THEME, 'v-btn--density-compact'];
  const variant = icon ? 'text' : 'outlined';
  classes.push('v-btn--size-default', `v-btn--variant-${variant}`);
  return h('button', { type: 'button', class: ['v-btn', ...classes] }, [
    h('span', { class: 'v-btn__overlay' }),
    h('span', { class: 'v-btn__underlay' }),
    h(
      'span',
      { class: 'v-btn__content', 'data-no-activator': '' },
      icon ? [PlainIcon({ icon, size: iconSize })] : slots.default?.(),
    ),
  ]);
}
PlainButton.props = ['icon', 'iconSize'];

// As <v-list-item :link :border rounded> in a <v-list lines="two" slim>, with
// the slots prepend, default and append.
export function PlainListItem({ link, border }, { slots }) {
  const classes = present(
    'v-list-item',
    link && 'v-list-item--link',
    'v-list-item--slim',
    THEME,
    border && 'v-list-item--border',
    'v-list-item--density-compact',
    'v-list-item--two-line',
    'v-list-item--rounded',
    'v-list-item--variant-text',
  );
  const spacer = () => h('div', { class: 'v-list-item__spacer' });
  return h(
    'div',
    { class: classes, tabindex: link ? '-2' : undefined },
    present(
      link && h('span', { class: 'v-list-item__overlay' }),
      h('span', { class: 'v-list-item__underlay' }),
      slots.prepend && h('div', { class: 'v-list-item__prepend' }, [...slots.prepend(), spacer()]),
      h('div', { class: 'v-list-item__content', 'data-no-activator': '' }, slots.default?.()),
      slots.append && h('div', { class: 'v-list-item__append' }, [...slots.append(), spacer()]),
    ),
  );
}
PlainListItem.props = { link: Boolean, border: Boolean };

// As <v-avatar :color :size :text>.
export function PlainAvatar({ color, size, text }) {
  const classes = [
    'v-avatar',
    THEME,
    `bg-${color}`,
    'v-avatar--density-default',
    'v-avatar--variant-flat',
  ];
  const style = { width: `${size}px`, height: `${size}px` };
  return h('div', { class: classes, style }, [text, h('span', { class: 'v-avatar__underlay' })]);
}
PlainAvatar.props = ['color', 'size', 'text'];

// As <v-chip variant="tonal"> with the slot's text.
export function PlainChip(_, { slots }) {
  const classes = ['v-chip', 'v-chip--label', THEME, 'v-chip--density-compact'];
  return h(
    'span',
    { class: [...classes, 'v-chip--size-default', 'v-chip--variant-tonal'], draggable: 'false' },
    [
      h('span', { class: 'v-chip__underlay' }),
      h('div', { class: 'v-chip__content', 'data-no-activator': '' }, slots.default?.()),
    ],
  );
}

// As <v-toolbar color="transparent" rounded> with the slots title and append.
export function PlainToolbar(_, { slots }) {
  const classes = ['v-toolbar', 'v-toolbar--density-compact', 'bg-transparent'];
  return h('header', { class: [...classes, 'v-toolbar--rounded', THEME, 'v-locale--is-ltr'] }, [
    h('div', { class: 'v-toolbar__content', style: { height: '48px' } }, [
      h('div', { class: 'v-toolbar-title' }, [
        h('div', { class: 'v-toolbar-title__placeholder' }, slots.title?.()),
      ]),
      h('div', { class: 'v-toolbar__append' }, slots.append?.()),
    ]),
  ]);
}
