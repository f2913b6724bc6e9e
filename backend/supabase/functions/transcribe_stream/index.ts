// POST /functions/v1/transcribe_stream: raw 16-bit PCM, base64 in JSON, to text.
import { loadConfig } from "../_shared/config.ts";
import { transcribeStreamHandler } from "../_shared/handlers.ts";

Deno.serve(transcribeStreamHandler({ config: loadConfig() }));
