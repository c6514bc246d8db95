import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { h } from 'vue';
import { VIcon } from 'vuetify/components/VIcon';
import { mdiCheck, mdiClose, mdiMenuDown } from '@mdi/js';
import { aliases } from 'vuetify/iconsets/mdi';
import { iconPaths } from '@/plugins/icons';
import vuetify from '@/plugins/vuetify';

const sources = join(import.meta.dirname, '../../src');

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? sourceFiles(join(dir, entry.name)) : [join(dir, entry.name)],
  );
}

describe('icons', () => {
  it('has a path for every icon that a page or an alias of the library names', () => {
    const named = new Set(Object.values(aliases));
    for (const file of sourceFiles(sources).filter((path) => /\.(vue|js)$/.test(path))) {
      for (const [name] of readFileSync(file, 'utf8').matchAll(/\bmdi-[a-z]+(?:-[a-z]+)*/g)) {
        named.add(name);
      }
    }
    expect([...named].filter((name) => !iconPaths[name])).toEqual([]);
  });

  it.each([
    ['a name', 'mdi-check', 'mdi-check', mdiCheck],
    ['an alias', '$close', 'mdi-close', mdiClose],
    ['the alias of a dropdown', '$dropdown', 'mdi-menu-down', mdiMenuDown],
  ])('draws %s as an SVG path under its name as a class', (_, icon, name, path) => {
    const wrapper = mount(() => h(VIcon, { icon, color: 'error' }), {
      global: { plugins: [vuetify] },
    });
    const element = wrapper.element;
    expect(element.tagName).toBe('I');
    expect([...element.classList]).toEqual(expect.arrayContaining(['v-icon', 'text-error', name]));
    expect(element.getAttribute('aria-hidden')).toBe('true');
    expect(element.querySelector('svg.v-icon__svg path').getAttribute('d')).toBe(path);
  });
});
