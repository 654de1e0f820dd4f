// 10,000 message rows with group heads, of differing heights, in the virtual
// list; the driver scrolls it and reads the frame times from window.__bench.
import { createRoot } from "react-dom/client";
import { VirtualList, type VirtualItem } from "../../web/src/components/list/VirtualList";

type Item = VirtualItem & { n: number };

const items: Item[] = [];
for (let n = 0; items.length < 10_000; n++) {
  if (n % 40 === 0) items.push({ key: `h${n}`, kind: "head", n });
  items.push({ key: `m${n}`, kind: "row", n });
}
const rowCount = items.filter((i) => i.kind === "row").length;

function Row({ item }: { item: Item }) {
  if (item.kind === "head") return <div className="head">Woche {Math.floor(item.n / 40) + 1}</div>;
  const n = item.n;
  return (
    <div className={n % 7 === 3 ? "row dense" : "row"}>
      <div className="avatar">{String.fromCharCode(65 + (n % 26))}</div>
      <div className="body">
        <div className="line">
          <span className="from">Absender Nummer {n}</span>
          <span>{String(n % 24).padStart(2, "0")}:{String(n % 60).padStart(2, "0")}</span>
        </div>
        <div className="subject">Betreff der Mail {n}: Abstimmung zum Projekt</div>
        {n % 3 !== 0 ? <div className="preview">Hallo zusammen, anbei die Unterlagen für das Treffen am Montag …</div> : null}
        {n % 5 === 0 ? <div className="preview">Anhang: bericht-{n}.pdf</div> : null}
      </div>
    </div>
  );
}

declare global {
  interface Window {
    __bench: { rows: number; items: number; maxDrawn: number };
  }
}
window.__bench = { rows: rowCount, items: items.length, maxDrawn: 0 };

function App() {
  return (
    <div style={{ height: "100%" }}>
      <VirtualList className="h-full" items={items} render={(item) => <Row item={item} />} />
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<App />);
new MutationObserver(() => {
  const drawn = document.querySelectorAll("[data-virtual]").length;
  if (drawn > window.__bench.maxDrawn) window.__bench.maxDrawn = drawn;
}).observe(document.getElementById("root")!, { childList: true, subtree: true });
