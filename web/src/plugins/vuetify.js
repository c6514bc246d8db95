import '@mdi/font/css/materialdesignicons.css';
import 'vuetify/styles';
import { createVuetify } from 'vuetify';
import * as components from 'vuetify/components';
import * as directives from 'vuetify/directives';
import { aliases, mdi } from 'vuetify/iconsets/mdi';

const outlinedCompact = { variant: 'outlined', density: 'compact' };

export default createVuetify({
  components,
  directives,
  icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
  defaults: {
    global: { ripple: false },
    VToolbar: { density: 'compact' },
    VRow: { dense: true },
    VSheet: { rounded: true },
    VList: { density: 'compact' },
    VChip: { ...outlinedCompact, label: true },
    VNumberInput: { hideDetails: true, ...outlinedCompact },
    VBtn: outlinedCompact,
    VTextField: { ...outlinedCompact, hideDetails: false },
    VSelect: { ...outlinedCompact, hideDetails: false },
    VTextarea: { hideDetails: true, ...outlinedCompact },
  },
});
