// The HTML check worker: parses mail HTML with a standards-conformant parser
// (scripting off) off the page's main thread and measures the real tree. The
// build turns this file, with its parser, into one script text that the page
// starts from a Blob address.

import { defaultTreeAdapter, parse, type DefaultTreeAdapterMap, type TreeAdapter } from "parse5";
import { DEFAULT_LIMITS } from "./scanner";
import type { Limits, Verdict } from "./types";

const MAX_CREATED = 500_000;

class Stop {
  constructor(readonly verdict: Verdict) {}
}

type Node = DefaultTreeAdapterMap["node"];

/** The verdict for the HTML under the bounds. */
export function measureHtml(html: string, limits: Limits): Verdict {
  let created = 0;
  let level = 0;
  let pushedWork = 0;
  const adapter: TreeAdapter<DefaultTreeAdapterMap> = {
    ...defaultTreeAdapter,
    createElement(tagName, namespaceURI, attrs) {
      if (++created > MAX_CREATED) throw new Stop("fail");
      return defaultTreeAdapter.createElement(tagName, namespaceURI, attrs);
    },
    onItemPush() {
      level++;
      const below = level - 2;
      if (below > 0) {
        pushedWork += below;
        if (below > limits.depth || pushedWork > limits.work) throw new Stop("deep");
      }
    },
    onItemPop() {
      level--;
    },
  };
  let document: DefaultTreeAdapterMap["document"];
  try {
    document = parse(html, { treeAdapter: adapter, scriptingEnabled: false });
  } catch (error) {
    return error instanceof Stop ? error.verdict : "fail";
  }
  let depth = 0;
  let work = 0;
  let elements = 0;
  const pending: [Node, number][] = [[document, 0]];
  while (pending.length > 0) {
    const [node, at] = pending.pop()!;
    const children: Node[] = [];
    if ("childNodes" in node) children.push(...node.childNodes);
    if (node.nodeName === "template" && "content" in node) children.push(...node.content.childNodes);
    for (const child of children) {
      if (!("tagName" in child)) continue;
      const childLevel = at + 1;
      const below = childLevel - 2;
      if (below > 0) {
        elements++;
        depth = Math.max(depth, below);
        work += below;
      }
      pending.push([child, childLevel]);
    }
  }
  if (depth > limits.depth || work > limits.work) return "deep";
  if (elements > limits.tags) return "tags";
  return null;
}

type Request = { id: number; html: string; full: boolean };
export type WorkerScope = { onmessage: ((event: { data: Request }) => void) | null; postMessage(message: unknown): void };

/** Answers the page's requests {id, html, full} with {id, limit}. */
export function serve(scope: WorkerScope): void {
  scope.onmessage = ({ data }) => {
    let limit: Verdict;
    try {
      limit = measureHtml(String(data.html), data.full ? { ...DEFAULT_LIMITS, tags: Number.POSITIVE_INFINITY } : DEFAULT_LIMITS);
    } catch {
      limit = "fail";
    }
    scope.postMessage({ id: data.id, limit });
  };
  // The page times a check only once the worker says it is ready, so its start never counts against a mail.
  scope.postMessage({ ready: true });
}

