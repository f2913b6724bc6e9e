// POST /functions/v1/transcribe_postprocess: the correction of a stored transcription.
import { loadConfig } from "../_shared/config.ts";
import { postprocessHandler } from "../_shared/handlers.ts";

Deno.serve(postprocessHandler({ config: loadConfig() }));
