import { h } from 'vue';
import {
  mdiAccount,
  mdiAccountOutline,
  mdiAlertCircle,
  mdiArrowDown,
  mdiArrowUp,
  mdiCached,
  mdiCalendar,
  mdiCancel,
  mdiCheck,
  mdiCheckCircle,
  mdiCheckboxBlankOutline,
  mdiCheckboxMarked,
  mdiChevronDown,
  mdiChevronLeft,
  mdiChevronRight,
  mdiChevronUp,
  mdiCircle,
  mdiClose,
  mdiCloseCircle,
  mdiCloudUpload,
  mdiCog,
  mdiCommentOutline,
  mdiDotsHorizontal,
  mdiDrag,
  mdiEyedropper,
  mdiInformation,
  mdiLink,
  mdiLogout,
  mdiMagnify,
  mdiMenu,
  mdiMenuDown,
  mdiMenuRight,
  mdiMinus,
  mdiMinusBox,
  mdiPageFirst,
  mdiPageLast,
  mdiPaperRollOutline,
  mdiPaperclip,
  mdiPencil,
  mdiPlus,
  mdiRadioboxBlank,
  mdiRadioboxMarked,
  mdiStar,
  mdiStarHalfFull,
  mdiStarOutline,
  mdiTrashCan,
  mdiUnfoldMoreHorizontal,
} from '@mdi/js';

// The SVG path of every icon that the pages or the library's own components
// (through the aliases of its mdi set) name. Only these paths are bundled.
export const iconPaths = {
  'mdi-account': mdiAccount,
  'mdi-account-outline': mdiAccountOutline,
  'mdi-alert-circle': mdiAlertCircle,
  'mdi-arrow-down': mdiArrowDown,
  'mdi-arrow-up': mdiArrowUp,
  'mdi-cached': mdiCached,
  'mdi-calendar': mdiCalendar,
  'mdi-cancel': mdiCancel,
  'mdi-check': mdiCheck,
  'mdi-check-circle': mdiCheckCircle,
  'mdi-checkbox-blank-outline': mdiCheckboxBlankOutline,
  'mdi-checkbox-marked': mdiCheckboxMarked,
  'mdi-chevron-down': mdiChevronDown,
  'mdi-chevron-left': mdiChevronLeft,
  'mdi-chevron-right': mdiChevronRight,
  'mdi-chevron-up': mdiChevronUp,
  'mdi-circle': mdiCircle,
  'mdi-close': mdiClose,
  'mdi-close-circle': mdiCloseCircle,
  'mdi-cloud-upload': mdiCloudUpload,
  'mdi-cog': mdiCog,
  'mdi-comment-outline': mdiCommentOutline,
  'mdi-dots-horizontal': mdiDotsHorizontal,
  'mdi-drag': mdiDrag,
  'mdi-eyedropper': mdiEyedropper,
  'mdi-information': mdiInformation,
  'mdi-link': mdiLink,
  'mdi-logout': mdiLogout,
  'mdi-magnify': mdiMagnify,
  'mdi-menu': mdiMenu,
  'mdi-menu-down': mdiMenuDown,
  'mdi-menu-right': mdiMenuRight,
  'mdi-minus': mdiMinus,
  'mdi-minus-box': mdiMinusBox,
  'mdi-page-first': mdiPageFirst,
  'mdi-page-last': mdiPageLast,
  'mdi-paper-roll-outline': mdiPaperRollOutline,
  'mdi-paperclip': mdiPaperclip,
  'mdi-pencil': mdiPencil,
  'mdi-plus': mdiPlus,
  'mdi-radiobox-blank': mdiRadioboxBlank,
  'mdi-radiobox-marked': mdiRadioboxMarked,
  'mdi-star': mdiStar,
  'mdi-star-half-full': mdiStarHalfFull,
  'mdi-star-outline': mdiStarOutline,
  'mdi-trash-can': mdiTrashCan,
  'mdi-unfold-more-horizontal': mdiUnfoldMoreHorizontal,
};

// The named icon of the mdi set, drawn as the library draws an SVG icon: for
// markup that stands in for the library's icon (<i class="v-icon ..."><IconSvg
// name="mdi-drag" /></i>) and for the icons of the library's own components.
export function IconSvg({ name }) {
  return h(
    'svg',
    {
      class: 'v-icon__svg',
      xmlns: 'http://www.w3.org/2000/svg',
      viewBox: '0 0 24 24',
      role: 'img',
      'aria-hidden': 'true',
    },
    [h('path', { d: iconPaths[name] })],
  );
}
IconSvg.props = ['name'];

// The library's icon in the mdi set, with the icon's name as a class, as the
// icon font has it. An unknown name draws nothing.
function SvgIcon({ tag, icon, ...attrs }) {
  return h(tag, { ...attrs, class: [attrs.class, icon] }, [IconSvg({ name: icon })]);
}
SvgIcon.inheritAttrs = false;

export const mdiSvg = { component: SvgIcon };
