// The worker script's entry: answer the page's check requests.
import { serve, type WorkerScope } from "./html-check-worker";

serve(self as unknown as WorkerScope);
