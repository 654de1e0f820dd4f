// The mail body editor. Loaded on demand (its framework is large); until it
// is there the composer shows an empty placeholder in its place.

import { createNodeFromContent } from "@tiptap/core";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { Bold, IndentDecrease, IndentIncrease, Italic, Link, List, ListOrdered, Redo2, RemoveFormatting, Underline, Undo2 } from "lucide-react";
import { useEffect, useImperativeHandle, type ReactNode, type Ref } from "react";
import { pasteCleanup } from "../../mail-html/html-conversions";
import { escapeHtml } from "../../mail-html/text";
import { changeIndent, editorExtensions } from "./editor-schema";
import { normaliseLink } from "./link-logic";
import { ownSignatureId } from "./signature-logic";
import { useComposeTexts } from "./texts";

export type EditorApi = {
  insertText(text: string, bold?: boolean): void;
  setOwnSignature(html: string | null, id?: string | null): void;
  ownSignatureId(): string | null | undefined;
  html(): string;
  text(): string;
};

export type RichTextEditorProps = {
  apiRef?: Ref<EditorApi>;
  initialHtml: string;
  onChange?: (html: string) => void;
  ariaLabel: string;
  autoFocus?: boolean;
  variant?: "compose" | "full";
  onPasteFiles?: (files: File[]) => void;
  placeholder?: string;
  toolbarExtra?: ReactNode;
  after?: ReactNode;
};

function Tool({ label, active, onPress, children }: { label: string; active?: boolean; onPress: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={active ?? undefined}
      className={`inline-flex h-8 min-w-8 items-center justify-center rounded-md px-1.5 text-sm text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800 ${active ? "bg-slate-200 dark:bg-slate-700" : ""}`}
      // Keeps the text selection: the editor never loses focus to the button.
      onMouseDown={(event) => event.preventDefault()}
      onClick={onPress}
    >
      {children}
    </button>
  );
}

function askLink(editor: Editor, prompt: string): void {
  const current = (editor.getAttributes("link").href as string | undefined) ?? "";
  const typed = window.prompt(prompt, current);
  if (typed === null) return;
  const href = normaliseLink(typed);
  const chain = editor.chain().focus().extendMarkRange("link");
  if (href === null) {
    chain.unsetLink().run();
    return;
  }
  if (editor.state.selection.empty && !editor.isActive("link")) {
    editor.chain().focus().insertContent(`<a href="${escapeHtml(href)}">${escapeHtml(typed.trim())}</a>`).run();
  } else chain.setLink({ href }).run();
}

function signatureBlock(html: string, id: string | null | undefined): string {
  return `<div data-qm-own-signature="${ownSignatureId(id)}">${html}</div>`;
}

export function RichTextEditor(props: RichTextEditorProps) {
  const e = useComposeTexts().editor;
  const { variant = "compose" } = props;
  const editor = useEditor({
    extensions: editorExtensions(),
    content: props.initialHtml,
    autofocus: props.autoFocus ? "start" : false,
    editorProps: {
      attributes: { class: "qm-editor min-h-40 p-3 outline-none", role: "textbox", "aria-multiline": "true", "aria-label": props.ariaLabel },
      transformPastedHTML: (html) => (variant === "compose" ? pasteCleanup(html) : html),
      handlePaste: (_view, event) => {
        const data = event.clipboardData;
        const files = data ? Array.from(data.files) : [];
        if (props.onPasteFiles && files.length > 0 && !data?.getData("text/plain")) {
          props.onPasteFiles(files);
          return true;
        }
        return false;
      },
    },
    onUpdate: ({ editor: e }) => props.onChange?.(e.getHTML()),
  });

  useImperativeHandle(
    props.apiRef,
    (): EditorApi => ({
      insertText(text, bold) {
        if (!editor) return;
        const lines = text.replace(/\r\n?/g, "\n").split("\n");
        if (lines.length > 1) {
          editor.chain().focus().insertContent(lines.map((l) => `<p>${escapeHtml(l)}</p>`).join("")).run();
          return;
        }
        const { from } = editor.state.selection;
        const before = from > 1 ? editor.state.doc.textBetween(from - 1, from, "\n", "\n") : "";
        const run = bold ? `${before && !/\s/.test(before) ? " " : ""}<strong>${escapeHtml(text)}</strong>` : escapeHtml(text);
        editor.chain().focus().insertContent(run).run();
      },
      setOwnSignature(html, id) {
        if (!editor) return;
        let at: { pos: number; size: number } | null = null;
        editor.state.doc.forEach((node, pos) => {
          if (!at && node.type.name === "ownSignature") at = { pos, size: node.nodeSize };
        });
        const found = at as { pos: number; size: number } | null;
        if (html === null) {
          if (!found) return;
          const $pos = editor.state.doc.resolve(found.pos);
          const before = $pos.nodeBefore;
          const start = before && before.type.name === "paragraph" && before.content.size === 0 ? found.pos - before.nodeSize : found.pos;
          editor.chain().deleteRange({ from: start, to: found.pos + found.size }).run();
          return;
        }
        const block = signatureBlock(html, id);
        if (found) editor.chain().insertContentAt({ from: found.pos, to: found.pos + found.size }, block).run();
        else {
          const nodes = createNodeFromContent(`<p></p>${block}`, editor.schema);
          editor.view.dispatch(editor.state.tr.insert(editor.state.doc.content.size, nodes));
        }
      },
      ownSignatureId() {
        if (!editor) return undefined;
        let result: string | null | undefined;
        editor.state.doc.forEach((node) => {
          if (result === undefined && node.type.name === "ownSignature") result = (node.attrs.id as string | null) ?? null;
        });
        return result;
      },
      // An editor that is gone or not yet set up has no content to give:
      // the composer asks for it from its effects at any time.
      html: () => (editor && !editor.isDestroyed && editor.schema ? editor.getHTML() : props.initialHtml),
      text: () => (editor && !editor.isDestroyed && editor.schema ? editor.getText({ blockSeparator: "\n" }) : ""),
    }),
    [editor, props.initialHtml],
  );

  useEffect(() => () => editor?.destroy(), [editor]);

  if (!editor) return <div className="flex-1" />;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div role="toolbar" aria-label={e.toolbar} className="flex flex-wrap items-center gap-0.5 border-b border-slate-200 px-2 py-1 dark:border-slate-700">
        <Tool label={e.bold} active={editor.isActive("bold")} onPress={() => editor.chain().focus().toggleBold().run()}>
          <Bold size={16} aria-hidden />
        </Tool>
        <Tool label={e.italic} active={editor.isActive("italic")} onPress={() => editor.chain().focus().toggleItalic().run()}>
          <Italic size={16} aria-hidden />
        </Tool>
        <Tool label={e.underline} active={editor.isActive("underline")} onPress={() => editor.chain().focus().toggleUnderline().run()}>
          <Underline size={16} aria-hidden />
        </Tool>
        {variant === "full" && (
          <>
            <Tool label={e.outdent} onPress={() => changeIndent(editor, -1)}><IndentDecrease size={16} aria-hidden /></Tool>
            <Tool label={e.indent} onPress={() => changeIndent(editor, 1)}><IndentIncrease size={16} aria-hidden /></Tool>
          </>
        )}
        <Tool label={e.bullets} active={editor.isActive("bulletList")} onPress={() => editor.chain().focus().toggleBulletList().run()}><List size={16} aria-hidden /></Tool>
        <Tool label={e.numbering} active={editor.isActive("orderedList")} onPress={() => editor.chain().focus().toggleOrderedList().run()}><ListOrdered size={16} aria-hidden /></Tool>
        <Tool label={e.link} active={editor.isActive("link")} onPress={() => askLink(editor, e.linkAddress)}><Link size={16} aria-hidden /></Tool>
        <Tool label={e.clearFormatting} onPress={() => editor.chain().focus().unsetAllMarks().clearNodes().run()}><RemoveFormatting size={16} aria-hidden /></Tool>
        <Tool label={e.undo} onPress={() => editor.chain().focus().undo().run()}><Undo2 size={16} aria-hidden /></Tool>
        <Tool label={e.redo} onPress={() => editor.chain().focus().redo().run()}><Redo2 size={16} aria-hidden /></Tool>
        {props.toolbarExtra && <span className="mx-1 h-5 w-px bg-slate-300 dark:bg-slate-600" aria-hidden="true" />}
        {props.toolbarExtra}
      </div>
      <EditorContent
        editor={editor}
        className="min-h-0 flex-1 overflow-auto"
        style={props.placeholder ? ({ "--qm-placeholder": JSON.stringify(props.placeholder) } as React.CSSProperties) : undefined}
        onClick={(event) => {
          if (event.target === event.currentTarget) editor.chain().focus("end").run();
        }}
      />
      {props.after}
    </div>
  );
}

export default RichTextEditor;
