import { Fragment, useMemo, type ReactNode } from 'react';

import type { ActivityShare } from '../bridge/types';
import { collectHighlights, plainText, prepareReport, type Block, type Run } from '../lib/reportMarkdown';
import { FocusAllocationDonut } from './FocusAllocationDonut';
import './ReportDocument.css';

// Every text here is a React text node: report text never becomes markup,
// and no element made from it carries a link, source, style or handler.
function Runs({ runs }: { runs: Run[] }) {
  return (
    <>
      {runs.map((r, i) =>
        r.bold ? (
          <strong key={i}>{r.text}</strong>
        ) : r.italic ? (
          <em key={i}>{r.text}</em>
        ) : r.code ? (
          <code key={i} className="report-inline-code">
            {r.text}
          </code>
        ) : (
          <Fragment key={i}>{r.text}</Fragment>
        ),
      )}
    </>
  );
}

const sectionKey = (runs: Run[]) => plainText(runs).trim().toLowerCase();

function BlockView({ block }: { block: Block }) {
  switch (block.kind) {
    case 'heading': {
      const content = <Runs runs={block.runs} />;
      if (block.level === 1) return <h1 className="report-h1">{content}</h1>;
      if (block.level === 2) return <h2 className="report-h2">{content}</h2>;
      return <h3 className="report-h3">{content}</h3>;
    }
    case 'paragraph':
      return (
        <p className="report-p">
          <Runs runs={block.runs} />
        </p>
      );
    case 'quote':
      return (
        <blockquote className="report-quote">
          <Runs runs={block.runs} />
        </blockquote>
      );
    case 'hr':
      return <hr className="report-hr" />;
    case 'list': {
      const items = block.items.map((item, i) => (
        <li key={i}>
          <Runs runs={item} />
        </li>
      ));
      return block.ordered ? (
        <ol className="report-list report-list-ordered">{items}</ol>
      ) : (
        <ul className="report-list">{items}</ul>
      );
    }
    case 'table':
      return (
        <table className="report-table">
          <thead>
            <tr>
              {block.header.map((cell, i) => (
                <th key={i}>
                  <Runs runs={cell} />
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, i) => (
                  <td key={i}>
                    <Runs runs={cell} />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
  }
}

export function FocusHero({ value }: { value: string }) {
  return (
    <div className="report-focus-hero">
      <div className="report-focus-hero-label">Working time</div>
      <div className="report-focus-hero-value">{value}</div>
    </div>
  );
}

function HighlightsBox({ blocks }: { blocks: Block[] }) {
  const lines = collectHighlights(blocks);
  return (
    <section className="report-highlights">
      <h2 className="report-h2">Highlights</h2>
      {lines.length ? (
        <ul className="report-list">
          {lines.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
        </ul>
      ) : (
        <p className="report-p">No highlights.</p>
      )}
    </section>
  );
}

/** A stored report as the user reads it (also the PDF's content). */
export function ReportDocument({
  markdown,
  activities,
  focusSeconds,
  animateCharts = true,
}: {
  markdown: string;
  activities?: readonly ActivityShare[] | null;
  focusSeconds?: number | null;
  animateCharts?: boolean;
}) {
  const { blocks, hero } = useMemo(() => prepareReport(markdown, focusSeconds), [markdown, focusSeconds]);
  const rows = Array.isArray(activities) ? activities : [];

  const out: ReactNode[] = [];
  const hasH1 = blocks.some((b) => b.kind === 'heading' && b.level === 1);
  if (hero !== null && !hasH1) out.push(<FocusHero key="hero" value={hero} />);
  let heroPlaced = !hasH1;
  for (let i = 0; i < blocks.length; i += 1) {
    const b = blocks[i];
    if (b.kind === 'heading' && b.level === 2 && sectionKey(b.runs).includes('highlight')) {
      let end = i + 1;
      while (end < blocks.length && blocks[end].kind !== 'heading' && blocks[end].kind !== 'hr') end += 1;
      out.push(<HighlightsBox key={i} blocks={blocks.slice(i + 1, end)} />);
      i = end - 1;
      continue;
    }
    out.push(<BlockView key={i} block={b} />);
    if (b.kind === 'heading' && b.level === 1 && !heroPlaced) {
      heroPlaced = true;
      if (hero !== null) out.push(<FocusHero key="hero" value={hero} />);
    }
    if (b.kind === 'heading' && b.level === 2 && rows.length && sectionKey(b.runs).includes('time allocation')) {
      out.push(<FocusAllocationDonut key={`donut-${i}`} activities={rows} animate={animateCharts} />);
    }
  }
  return <div className="report-doc select-text">{out}</div>;
}
