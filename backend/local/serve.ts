// The three functions on one local port, under /functions/v1/<name> (or
// /<name>), as the platform's gateway would route them. For tests and local
// use only; a project runs each function on its own.
//
//   deno run --allow-net --allow-env --allow-read backend/local/serve.ts [--port N]
//
// Reads the same environment as the deployed functions. Prints
// "MURMO_FUNCTIONS LISTENING 127.0.0.1:<port>" once it listens.

import { loadConfig } from "../supabase/functions/_shared/config.ts";
import {
  postprocessHandler,
  transcribeHandler,
  transcribeStreamHandler,
} from "../supabase/functions/_shared/handlers.ts";
import { errorResponse, HttpError } from "../supabase/functions/_shared/http.ts";

const config = loadConfig();
const routes: Record<string, (req: Request) => Promise<Response>> = {
  transcribe: transcribeHandler({ config }),
  transcribe_stream: transcribeStreamHandler({ config }),
  transcribe_postprocess: postprocessHandler({ config }),
};

const portIndex = Deno.args.indexOf("--port");
const port = portIndex >= 0 ? Number(Deno.args[portIndex + 1]) : 0;

Deno.serve({
  hostname: "127.0.0.1",
  port,
  onListen: ({ port }) => console.log(`MURMO_FUNCTIONS LISTENING 127.0.0.1:${port}`),
}, (req) => {
  const name = new URL(req.url).pathname.replace(/^\/functions\/v1/, "").replace(/^\/+|\/+$/g, "");
  const route = routes[name];
  if (!route) return errorResponse(new HttpError(404, "not_found", "Function not found"));
  return route(req);
});
