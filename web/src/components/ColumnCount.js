import { inject } from 'vue';
import { PlainChip } from './plainMarkup';

// The key under which the board provides its filter's shown counts by status.
export const SHOWN_COUNTS = Symbol('shown counts');

// A column's count: "shown / total" while a filter is on. It reads the shown
// count itself, so that a keystroke of the filter renders the count alone, not
// the column's cards.
export const ColumnCount = {
  props: { statusId: { type: Number, required: true }, total: { type: Number, required: true } },
  setup(props) {
    const shownCounts = inject(SHOWN_COUNTS, null);
    return () => {
      const shown = shownCounts?.value[props.statusId];
      return PlainChip(
        {},
        { slots: { default: () => (shown == null ? props.total : `${shown} / ${props.total}`) } },
      );
    };
  },
};
