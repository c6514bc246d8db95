import './icon-font.css';
import 'vuetify/styles';
import { createVuetify } from 'vuetify';
import { VAppBar, VAppBarNavIcon, VAppBarTitle } from 'vuetify/components/VAppBar';
import { VAutocomplete } from 'vuetify/components/VAutocomplete';
import { VAvatar } from 'vuetify/components/VAvatar';
import { VBtn } from 'vuetify/components/VBtn';
import { VCard, VCardActions, VCardItem, VCardText, VCardTitle } from 'vuetify/components/VCard';
import { VChip } from 'vuetify/components/VChip';
import { VDataTable } from 'vuetify/components/VDataTable';
import { VDialog } from 'vuetify/components/VDialog';
import { VDivider } from 'vuetify/components/VDivider';
import { VForm } from 'vuetify/components/VForm';
import { VCol, VContainer, VRow, VSpacer } from 'vuetify/components/VGrid';
import { VHover } from 'vuetify/components/VHover';
import { VIcon } from 'vuetify/components/VIcon';
import { VLayout } from 'vuetify/components/VLayout';
import { VList, VListItem, VListItemTitle } from 'vuetify/components/VList';
import { VMain } from 'vuetify/components/VMain';
import { VMenu } from 'vuetify/components/VMenu';
import { VSelect } from 'vuetify/components/VSelect';
import { VSheet } from 'vuetify/components/VSheet';
import { VSnackbar } from 'vuetify/components/VSnackbar';
import { VTab, VTabs, VTabsWindow, VTabsWindowItem } from 'vuetify/components/VTabs';
import { VTable } from 'vuetify/components/VTable';
import { VTextField } from 'vuetify/components/VTextField';
import { VTextarea } from 'vuetify/components/VTextarea';
import { VToolbar, VToolbarTitle } from 'vuetify/components/VToolbar';
import { aliases } from 'vuetify/iconsets/mdi';
import { mdiSvg } from './icons';

// The components that the pages use, registered globally as the templates name
// them. Importing these alone keeps the rest of the library out of the bundle.
const components = {
  VAppBar,
  VAppBarNavIcon,
  VAppBarTitle,
  VAutocomplete,
  VAvatar,
  VBtn,
  VCard,
  VCardActions,
  VCardItem,
  VCardText,
  VCardTitle,
  VChip,
  VCol,
  VContainer,
  VDataTable,
  VDialog,
  VDivider,
  VForm,
  VHover,
  VIcon,
  VLayout,
  VList,
  VListItem,
  VListItemTitle,
  VMain,
  VMenu,
  VRow,
  VSelect,
  VSheet,
  VSnackbar,
  VSpacer,
  VTab,
  VTable,
  VTabs,
  VTabsWindow,
  VTabsWindowItem,
  VTextField,
  VTextarea,
  VToolbar,
  VToolbarTitle,
};

const outlinedCompact = { variant: 'outlined', density: 'compact' };

export default createVuetify({
  components,
  icons: { defaultSet: 'mdi', aliases, sets: { mdi: mdiSvg } },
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
