import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { h } from 'vue';
import { VAvatar } from 'vuetify/components/VAvatar';
import { VBtn } from 'vuetify/components/VBtn';
import { VChip } from 'vuetify/components/VChip';
import { VIcon } from 'vuetify/components/VIcon';
import { VList, VListItem } from 'vuetify/components/VList';
import { VToolbar } from 'vuetify/components/VToolbar';
import vuetify from '@/plugins/vuetify';
import {
  PlainAvatar,
  PlainButton,
  PlainChip,
  PlainIcon,
  PlainListItem,
  PlainToolbar,
} from '@/components/plainMarkup';

// An element as a page sees it: its tag, classes in any order, attributes, and
// children, leaving out comments and blank text.
function shape(element) {
  const attributes = [...element.attributes]
    .filter((attribute) => attribute.name !== 'class')
    .map((attribute) => `${attribute.name}=${attribute.value}`)
    .toSorted();
  const children = [...element.childNodes]
    .map((node) => (node.nodeType === Node.TEXT_NODE ? node.textContent.trim() : node))
    .filter((node) => node !== '' && node.nodeType !== Node.COMMENT_NODE)
    .map((node) => (typeof node === 'string' ? node : shape(node)));
  return { tag: element.tagName, classes: [...element.classList].toSorted(), attributes, children };
}

function render(draw) {
  const options = { global: { plugins: [vuetify], stubs: { transition: false } } };
  return mount(draw, options).element;
}

const text = (content) => () => [h('span', { class: 'text-body-2' }, content)];
const listItem = (props, slots) => () =>
  h(VList, { lines: 'two', slim: true }, () => h(VListItem, { rounded: true, ...props }, slots));

describe("the board's plain markup", () => {
  it.each([
    {
      what: 'an icon',
      plain: () => h(PlainIcon, { icon: 'mdi-drag', class: 'handle cursor-move' }),
      library: () => h(VIcon, { icon: 'mdi-drag', class: 'handle cursor-move' }),
    },
    {
      what: 'a small icon',
      plain: () => h(PlainIcon, { icon: 'mdi-menu', size: 'small' }),
      library: () => h(VIcon, { icon: 'mdi-menu', size: 'small' }),
    },
    {
      what: 'an icon button',
      plain: () => h(PlainButton, { icon: 'mdi-dots-horizontal' }),
      library: () =>
        h(VBtn, { icon: true, variant: 'text', rounded: true }, () =>
          h(VIcon, { icon: 'mdi-dots-horizontal' }),
        ),
    },
    {
      what: 'an icon button with a small icon',
      plain: () => h(PlainButton, { icon: 'mdi-menu', iconSize: 'small' }),
      library: () =>
        h(VBtn, { icon: true, variant: 'text', rounded: true }, () =>
          h(VIcon, { icon: 'mdi-menu', size: 'small' }),
        ),
    },
    {
      what: 'a block button',
      plain: () => h(PlainButton, null, () => 'create new'),
      library: () => h(VBtn, { block: true }, () => 'create new'),
    },
    {
      what: 'a bordered list item that is a link, with its three slots',
      plain: () =>
        h(
          PlainListItem,
          { link: true, border: true },
          { prepend: text('before'), default: text('content'), append: text('after') },
        ),
      library: listItem(
        { link: true, border: true },
        { prepend: text('before'), default: text('content'), append: text('after') },
      ),
    },
    {
      what: 'a list item',
      plain: () => h(PlainListItem, null, text('content')),
      library: listItem({}, text('content')),
    },
    {
      what: 'an avatar',
      plain: () => h(PlainAvatar, { color: 'blue', size: '28' }),
      library: () => h(VAvatar, { color: 'blue', size: '28' }),
    },
    {
      what: 'an avatar with initials',
      plain: () => h(PlainAvatar, { color: 'teal', size: '28', text: 'AL' }),
      library: () => h(VAvatar, { color: 'teal', size: '28', text: 'AL' }),
    },
    {
      what: 'a chip',
      plain: () => h(PlainChip, null, () => '3'),
      library: () => h(VChip, { variant: 'tonal' }, () => '3'),
    },
    {
      what: 'a toolbar with a title and an appended part',
      plain: () => h(PlainToolbar, null, { title: text('To do'), append: text('menu') }),
      library: () =>
        h(
          VToolbar,
          { color: 'transparent', rounded: true },
          { title: text('To do'), append: text('menu') },
        ),
    },
  ])('renders $what as the library does', ({ plain, library }) => {
    const real = render(library);
    // A list item is drawn in its list.
    const element = real.matches('.v-list') ? real.firstElementChild : real;
    expect(shape(render(plain))).toEqual(shape(element));
  });
});
