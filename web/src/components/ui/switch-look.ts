// The look of an on/off switch the views share: a checkbox with the role
// "switch" drawn as a rounded track with a knob that slides over when on.

export const SWITCH =
  "relative h-5 w-9 shrink-0 cursor-pointer appearance-none rounded-full bg-slate-300 transition-colors " +
  "before:absolute before:top-0.5 before:left-0.5 before:size-4 before:rounded-full before:bg-white before:shadow before:transition-transform before:content-[''] " +
  "checked:bg-blue-600 checked:before:translate-x-4 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-500 " +
  "disabled:cursor-not-allowed disabled:opacity-50 dark:bg-slate-600 dark:checked:bg-blue-500";
