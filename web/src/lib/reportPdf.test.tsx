import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ACTIVITIES, dailyMarkdown } from '../test/reportFixtures';
import { exportReportPdf, planPdfSlices, reportPdfFileName } from './reportPdf';

const lib = vi.hoisted(() => ({
  canvas: { width: 1588, height: 5000 } as { width: number; height: number },
  rasterise: null as null | ((el: HTMLElement, options: unknown) => Promise<unknown>),
  output: 'data:application/pdf;filename=generated.pdf;base64,JVBERi0xLjM=',
  pdfCalls: [] as unknown[][],
  seenDuringRaster: null as null | { inBody: boolean; sheetText: string; left: string },
}));

vi.mock('html2canvas-pro', () => ({
  default: vi.fn(async (el: HTMLElement, options: unknown) => {
    lib.seenDuringRaster = {
      inBody: document.body.contains(el),
      sheetText: el.textContent ?? '',
      left: el.parentElement?.className ?? '',
    };
    if (lib.rasterise) return lib.rasterise(el, options);
    return lib.canvas;
  }),
}));

vi.mock('jspdf', () => ({
  jsPDF: vi.fn(function (this: Record<string, unknown>, options: unknown) {
    lib.pdfCalls.push(['new', options]);
    this.addPage = () => lib.pdfCalls.push(['addPage']);
    this.addImage = (...args: unknown[]) => lib.pdfCalls.push(['addImage', ...args]);
    this.output = (kind: string) => {
      lib.pdfCalls.push(['output', kind]);
      return lib.output;
    };
  }),
}));

describe('planPdfSlices', () => {
  it('cuts a 5,000 px canvas into 2,347, 2,347 and 306 rows, the last 35.07 mm high', () => {
    const plan = planPdfSlices(1588, 5000);
    expect(plan.pxPerMm).toBeCloseTo(8.7253, 4);
    expect(plan.sliceRows).toBe(2347);
    expect(plan.slices.map((s) => [s.y, s.rows])).toEqual([
      [0, 2347],
      [2347, 2347],
      [4694, 306],
    ]);
    expect(plan.slices[2].heightMm).toBeCloseTo(35.07, 2);
    expect(plan.slices[0].heightMm).toBeCloseTo(268.99, 1);
  });

  it('gives a short report one page shorter than the printable height', () => {
    const { slices } = planPdfSlices(1588, 1200);
    expect(slices).toHaveLength(1);
    expect(slices[0].heightMm).toBeLessThan(269);
  });

  it('keeps at least one row per slice for a tiny canvas', () => {
    expect(planPdfSlices(0.1, 3).sliceRows).toBe(1);
  });
});

describe('exportReportPdf (libraries stubbed)', () => {
  let ctx: { fillStyle: string; fillRect: ReturnType<typeof vi.fn>; drawImage: ReturnType<typeof vi.fn> };

  beforeEach(() => {
    lib.canvas = { width: 1588, height: 5000 };
    lib.rasterise = null;
    lib.output = 'data:application/pdf;filename=generated.pdf;base64,JVBERi0xLjM=';
    lib.pdfCalls = [];
    lib.seenDuringRaster = null;
    ctx = { fillStyle: '', fillRect: vi.fn(), drawImage: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx as never);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function (this: HTMLCanvasElement) {
      return `data:image/jpeg;base64,${this.height}`;
    });
  });

  afterEach(() => {
    expect(document.querySelector('.report-pdf-container')).toBeNull();
  });

  it('renders off-screen, rasterises at scale 2 on white, places JPEG slices and strips the prefix', async () => {
    const data = await exportReportPdf(dailyMarkdown(), ACTIVITIES, 4800);
    expect(data).toBe('JVBERi0xLjM=');
    expect(lib.seenDuringRaster).toMatchObject({ inBody: true, left: 'report-pdf-container' });
    expect(lib.seenDuringRaster!.sheetText).toContain('Daily Focus Report');
    const html2canvas = (await import('html2canvas-pro')).default;
    expect(vi.mocked(html2canvas).mock.calls[0][1]).toEqual({ scale: 2, backgroundColor: '#ffffff', logging: false });
    const p = 1588 / 182;
    expect(lib.pdfCalls).toEqual([
      ['new', { unit: 'mm', format: 'a4', orientation: 'portrait' }],
      ['addImage', 'data:image/jpeg;base64,2347', 'JPEG', 14, 14, 182, 2347 / p],
      ['addPage'],
      ['addImage', 'data:image/jpeg;base64,2347', 'JPEG', 14, 14, 182, 2347 / p],
      ['addPage'],
      ['addImage', 'data:image/jpeg;base64,306', 'JPEG', 14, 14, 182, 306 / p],
      ['output', 'datauristring'],
    ]);
    // Each page is filled white, then its rows are copied.
    expect(ctx.fillRect).toHaveBeenCalledTimes(3);
    expect(ctx.drawImage.mock.calls[2]).toEqual([lib.canvas, 0, 4694, 1588, 306, 0, 0, 1588, 306]);
    expect(vi.mocked(HTMLCanvasElement.prototype.toDataURL).mock.calls[0]).toEqual(['image/jpeg', 0.92]);
  });

  it('cleans up and passes on a failure of the rasteriser', async () => {
    lib.rasterise = async () => {
      throw new Error('rasteriser broke');
    };
    await expect(exportReportPdf('# Short', [], 0)).rejects.toThrow('rasteriser broke');
  });

  it('fails with "Canvas 2D context unavailable" when a page canvas has no context', async () => {
    vi.mocked(HTMLCanvasElement.prototype.getContext).mockImplementation(() => null);
    await expect(exportReportPdf('# Short')).rejects.toThrow('Canvas 2D context unavailable');
  });

  it.each(['data:application/pdf;base64,', 'no comma at all', ''])(
    'fails with "PDF generation produced no data" for output %j',
    async (output) => {
      lib.output = output;
      await expect(exportReportPdf('# Short')).rejects.toThrow('PDF generation produced no data');
    },
  );
});

describe('reportPdfFileName', () => {
  it('names a weekly report of 2026-06-08', () => {
    expect(reportPdfFileName('weekly', '2026-06-08')).toBe('pellmarsh-weekly-report-2026-06-08.pdf');
  });
});
