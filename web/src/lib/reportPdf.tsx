// The report as an A4 PDF, made in the page: the document is drawn on an
// off-screen white sheet, rasterised, cut into page-high slices and placed
// on the pages as JPEG images. The rasteriser and the PDF library are loaded
// when an export starts, so they stay out of the page's first load.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

import type { ActivityShare } from '../bridge/types';
import { ReportDocument } from '../components/ReportDocument';

export const PAGE_MARGIN_MM = 14;
export const PRINT_WIDTH_MM = 182;
export const PRINT_HEIGHT_MM = 269;
export const JPEG_QUALITY = 0.92;

export interface PdfSlice {
  /** First canvas row of the slice. */
  y: number;
  /** Canvas rows in the slice. */
  rows: number;
  /** Height of its image on the page, in millimetres. */
  heightMm: number;
}

/** How a canvas of this size is cut into pages: p pixels per millimetre, page-high slices. */
export function planPdfSlices(canvasWidth: number, canvasHeight: number): { pxPerMm: number; sliceRows: number; slices: PdfSlice[] } {
  const pxPerMm = canvasWidth / PRINT_WIDTH_MM;
  const sliceRows = Math.max(1, Math.floor(PRINT_HEIGHT_MM * pxPerMm));
  const slices: PdfSlice[] = [];
  for (let y = 0; y < canvasHeight; y += sliceRows) {
    const rows = Math.min(sliceRows, canvasHeight - y);
    slices.push({ y, rows, heightMm: rows / pxPerMm });
  }
  return { pxPerMm, sliceRows, slices };
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/** The PDF of a report as Base64 (no data-URL prefix). */
export async function exportReportPdf(
  markdown: string,
  activities: readonly ActivityShare[] = [],
  focusSeconds?: number | null,
): Promise<string> {
  const container = document.createElement('div');
  container.className = 'report-pdf-container';
  container.setAttribute('aria-hidden', 'true');
  const sheet = document.createElement('div');
  sheet.className = 'report-pdf-sheet';
  container.appendChild(sheet);
  document.body.appendChild(container);
  const root = createRoot(sheet);
  try {
    const [{ default: html2canvas }, { jsPDF }] = await Promise.all([import('html2canvas-pro'), import('jspdf')]);
    flushSync(() => {
      root.render(
        <ReportDocument markdown={markdown} activities={activities} focusSeconds={focusSeconds} animateCharts={false} />,
      );
    });
    try {
      await document.fonts?.ready;
    } catch {
      // Drawing with fallback fonts beats no PDF.
    }
    await nextFrame();
    await nextFrame();

    const canvas = await html2canvas(sheet, { scale: 2, backgroundColor: '#ffffff', logging: false });
    const pdf = new jsPDF({ unit: 'mm', format: 'a4', orientation: 'portrait' });
    const { pxPerMm, slices } = planPdfSlices(canvas.width, canvas.height);
    slices.forEach((slice, i) => {
      const page = document.createElement('canvas');
      page.width = canvas.width;
      page.height = slice.rows;
      const ctx = page.getContext('2d');
      if (!ctx) throw new Error('Canvas 2D context unavailable');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, page.width, page.height);
      ctx.drawImage(canvas, 0, slice.y, canvas.width, slice.rows, 0, 0, canvas.width, slice.rows);
      if (i > 0) pdf.addPage();
      pdf.addImage(
        page.toDataURL('image/jpeg', JPEG_QUALITY),
        'JPEG',
        PAGE_MARGIN_MM,
        PAGE_MARGIN_MM,
        PRINT_WIDTH_MM,
        slice.rows / pxPerMm,
      );
    });
    const uri = String(pdf.output('datauristring') ?? '');
    const comma = uri.indexOf(',');
    const data = comma >= 0 ? uri.slice(comma + 1) : '';
    if (!data) throw new Error('PDF generation produced no data');
    return data;
  } finally {
    root.unmount();
    container.remove();
  }
}

/** The file name offered for a report's PDF. */
export function reportPdfFileName(reportType: string, periodStart: string): string {
  return `pellmarsh-${reportType}-report-${periodStart}.pdf`;
}
