// The measured page's own module; `runPageBench` points "bench-page" at it.
import "bench-page";
