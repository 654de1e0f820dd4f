// A part of the mail view that failed to draw shows its stand-in instead,
// leaving the rest of the view as it was.

import { Component, type ReactNode } from "react";

export class DrawBoundary extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
