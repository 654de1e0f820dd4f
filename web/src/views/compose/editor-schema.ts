// The editor's document schema: what may stand in a mail body. Only this
// chunk imports the editor framework.

import { Extension, Node, mergeAttributes, type Extensions } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import StarterKit from "@tiptap/starter-kit";
import { BLOCK_STYLE } from "./bigfile/bigfile-logic";
import { isRefusedLink } from "./link-logic";
import { dataImageType } from "./inline-images-logic";
import { ownSignatureId } from "./signature-logic";

export const MAX_INDENT = 8;

/** Paragraph indent 0–8: read from margin-left n em as n / 2, written as 2n em. */
export function indentFromStyle(style: string | null): number {
  const match = /margin-left\s*:\s*(-?[\d.]+)em/i.exec(style ?? "");
  if (!match) return 0;
  return Math.max(0, Math.min(MAX_INDENT, Math.round(Number(match[1]) / 2)));
}

const Indent = Extension.create({
  name: "indent",
  addGlobalAttributes() {
    return [
      {
        types: ["paragraph"],
        attributes: {
          indent: {
            default: 0,
            parseHTML: (element: HTMLElement) => indentFromStyle(element.getAttribute("style")),
            renderHTML: (attributes: { indent?: number }) => (attributes.indent ? { style: `margin-left:${attributes.indent * 2}em` } : {}),
          },
          // A big file's link block, kept in a draft so that sending still
          // commits its transfer, in the block's own frame.
          transfer: {
            default: null,
            parseHTML: (element: HTMLElement) => {
              const id = element.getAttribute("data-qm-transfer") ?? "";
              return /^[0-9a-fA-F-]{36}$/.test(id) ? id : null;
            },
            renderHTML: (attributes: { transfer?: string | null }) =>
              attributes.transfer ? { "data-qm-transfer": attributes.transfer, style: BLOCK_STYLE } : {},
          },
        },
      },
    ];
  },
});

/** Changes the indent of every paragraph in the selection by `delta`, within 0–8. */
export function changeIndent(editor: { state: import("@tiptap/pm/state").EditorState; view: import("@tiptap/pm/view").EditorView }, delta: number): void {
  const { state } = editor;
  const { from, to } = state.selection;
  let tr = state.tr;
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name !== "paragraph") return true;
    const indent = Math.max(0, Math.min(MAX_INDENT, ((node.attrs.indent as number) ?? 0) + delta));
    if (indent !== node.attrs.indent) tr = tr.setNodeMarkup(pos, undefined, { ...node.attrs, indent });
    return false;
  });
  if (tr.docChanged) editor.view.dispatch(tr);
}

const DataImage = Image.extend({
  inline: true,
  group: "inline",
  addAttributes() {
    return { ...this.parent?.(), width: { default: null }, height: { default: null } };
  },
  parseHTML() {
    return [{ tag: "img[src]", getAttrs: (element: HTMLElement) => (dataImageType(element.getAttribute("src") ?? "") ? null : false) }];
  },
});

/** The user's own signature block, kept together, marked with its item id. */
export const OwnSignature = Node.create({
  name: "ownSignature",
  group: "block",
  content: "block+",
  defining: true,
  addAttributes() {
    return {
      id: {
        default: null,
        parseHTML: (element: HTMLElement) => element.getAttribute("data-qm-own-signature") || null,
        renderHTML: (attributes: { id?: string | null }) => ({ "data-qm-own-signature": ownSignatureId(attributes.id) }),
      },
    };
  },
  parseHTML() {
    return [{ tag: "div[data-qm-own-signature]" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["div", mergeAttributes(HTMLAttributes), 0];
  },
});

/** The extensions of the mail editor. */
export function editorExtensions(): Extensions {
  return [
    StarterKit.configure({
      heading: false,
      code: false,
      codeBlock: false,
      horizontalRule: false,
      blockquote: false,
      strike: false,
      trailingNode: false,
      link: {
        openOnClick: false,
        autolink: true,
        defaultProtocol: "https",
        protocols: ["mailto"],
        HTMLAttributes: { rel: "noopener noreferrer", target: "_blank" },
        isAllowedUri: (url, ctx) => !isRefusedLink(url) && ctx.defaultValidate(url),
        shouldAutoLink: (url) => !isRefusedLink(url),
      },
    }),
    Indent,
    DataImage.configure({ inline: true, allowBase64: true }),
    OwnSignature,
  ];
}
