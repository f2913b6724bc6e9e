// POST /functions/v1/transcribe: a WAV recording, base64 in JSON, to text.
import { loadConfig } from "../_shared/config.ts";
import { transcribeHandler } from "../_shared/handlers.ts";

Deno.serve(transcribeHandler({ config: loadConfig() }));
