import { describe, expect, it } from 'vitest';

import { focusRateText, logCategory } from './performanceLogic';

describe('logCategory', () => {
  it.each([
    ['relevant', 0, 'focus'],
    ['productive', 10, 'focus'],
    ['not_relevant', 90, 'unrelated'],
    ['distracted', 90, 'unrelated'],
    ['unclear', 0, 'unclear'],
    ['unclear', 30, 'unrelated'],
    ['unclear', 49, 'unrelated'],
    ['unclear', 50, 'focus'],
    ['unclear', 80, 'focus'],
    // Exact, case-sensitive: a capitalised category goes by its score.
    ['Relevant', 30, 'unrelated'],
    ['Relevant', 0, 'unclear'],
    ['NOT_RELEVANT', 80, 'focus'],
    ['', -5, 'unclear'],
    [undefined, undefined, 'unclear'],
  ])('%j with score %j is %s', (category, relevance_score, expected) => {
    expect(logCategory({ category, relevance_score })).toBe(expected);
  });
});

describe('focusRateText', () => {
  it.each([
    [0.456, '46%'],
    [1.3, '100%'],
    [-0.2, '0%'],
    [undefined, '0%'],
  ])('%j is %s', (rate, text) => {
    expect(focusRateText(rate)).toBe(text);
  });
});
