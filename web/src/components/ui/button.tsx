import { Slot } from "@radix-ui/react-slot";
import { forwardRef, type ButtonHTMLAttributes } from "react";

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  /** Renders the single child (a link, say) with the button's look instead of a <button>. */
  asChild?: boolean;
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { asChild = false, className = "", type, ...props },
  ref,
) {
  const Component = asChild ? Slot : "button";
  return (
    <Component
      ref={ref}
      type={asChild ? type : (type ?? "button")}
      className={
        "inline-flex items-center justify-center gap-2 rounded-md bg-blue-600 px-4 py-2 text-sm font-medium " +
        "text-white shadow-sm transition-colors hover:bg-blue-700 focus-visible:outline-2 " +
        "focus-visible:outline-offset-2 focus-visible:outline-blue-500 disabled:opacity-50 " +
        className
      }
      {...props}
    />
  );
});
