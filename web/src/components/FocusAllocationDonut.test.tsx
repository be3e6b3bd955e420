import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { ActivityShare } from '../bridge/types';
import { donutSlices, FocusAllocationDonut, OTHER_COLOR } from './FocusAllocationDonut';

const row = (label: string, seconds: number, percent: number): ActivityShare => ({ label, app: '', seconds, percent, samples: 0 });
const hue = (h: number) => `hsl(${h} 48% 52%)`;

describe('donutSlices', () => {
  it.each([
    {
      name: 'by seconds, then percent; "other" rows grey and last in their order',
      rows: [row('Other', 900, 30), row('B', 60, 10), row('A', 600, 20), row(' other ', 10, 5), row('C', 60, 40)],
      want: [
        ['A', 20, hue(210)],
        ['C', 40, hue(165)],
        ['B', 10, hue(35)],
        ['Other', 30, OTHER_COLOR],
        [' other ', 5, OTHER_COLOR],
      ],
    },
    {
      name: 'percent 0 takes the seconds as value',
      rows: [row('Reading', 90, 0)],
      want: [['Reading', 90, hue(210)]],
    },
    {
      name: 'zero rows are dropped after the colours are given',
      rows: [row('A', 300, 50), row('Z', 0, 0), row('B', -5, -1), row('C', 0, 0)],
      // Order: A, Z, C (seconds 0), B (-5); Z and C and B have no value.
      want: [['A', 50, hue(210)]],
    },
    {
      name: 'a value row after a dropped one keeps its colour position',
      rows: [row('A', 300, 50), row('Neg', -10, 20), row('Gone', 0, 0)],
      // Order A, Gone (0 s), Neg (-10 s): Neg is third, Gone dropped.
      want: [
        ['A', 50, hue(210)],
        ['Neg', 20, hue(35)],
      ],
    },
    {
      name: 'hues repeat after six',
      rows: Array.from({ length: 8 }, (_, i) => row(`R${i}`, 800 - i * 10, 10)),
      want: Array.from({ length: 8 }, (_, i) => [`R${i}`, 10, hue([210, 165, 35, 280, 12, 200][i % 6])]),
    },
  ])('$name', ({ rows, want }) => {
    expect(donutSlices(rows).map((s) => [s.label, s.value, s.color])).toEqual(want);
  });

});

describe('FocusAllocationDonut', () => {
  it('draws nothing without rows of value', () => {
    const { container } = render(<FocusAllocationDonut activities={[row('A', 0, 0)]} />);
    expect(container.innerHTML).toBe('');
  });

  it('draws the chart and a legend with swatch, label (whole as tooltip) and "{duration} · {percent}%"', () => {
    const { container } = render(
      <FocusAllocationDonut activities={[row('Other', 600, 11), row('A very long activity name', 3600, 67)]} animate={false} />,
    );
    expect(container.querySelector('.report-focus-pie')).not.toBeNull();
    expect(container.querySelector('.report-focus-pie-chart')).not.toBeNull();
    const items = [...container.querySelectorAll('.report-focus-pie-legend > li')];
    expect(items.map((li) => li.querySelector('.report-focus-pie-meta')!.textContent)).toEqual(['1h 0m · 67%', '0h 10m · 11%']);
    const label = items[0].querySelector('.report-focus-pie-label')!;
    expect(label.textContent).toBe('A very long activity name');
    expect(label).toHaveAttribute('title', 'A very long activity name');
    expect(items[1].querySelector('.report-focus-pie-swatch')).toHaveStyle({ backgroundColor: OTHER_COLOR });
  });
});
