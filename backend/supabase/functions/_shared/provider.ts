// The speech-to-text and chat API behind the functions: any
// OpenAI-compatible service (Groq by default), reached with the server's
// own key, which never leaves the server.

import type { Config } from "./config.ts";

export type ProviderProblem = "timeout" | "unreachable" | "rate_limited" | "rejected" | "unavailable" | "bad_answer";

export class ProviderError extends Error {
  constructor(readonly problem: ProviderProblem, message: string, readonly status?: number) {
    super(message);
  }
}

async function call(config: Config, path: string, init: RequestInit, timeoutMs: number): Promise<unknown> {
  if (!config.providerApiKey) throw new ProviderError("unavailable", "no provider key configured");
  let answer: Response;
  try {
    answer = await fetch(`${config.providerBaseUrl}${path}`, {
      ...init,
      headers: {
        ...(init.headers as Record<string, string> | undefined),
        authorization: `Bearer ${config.providerApiKey}`,
      },
      signal: AbortSignal.timeout(Math.max(1, Math.floor(timeoutMs))),
    });
  } catch (e) {
    const name = e instanceof Error ? e.name : "";
    if (name === "TimeoutError" || name === "AbortError") {
      throw new ProviderError("timeout", `${path}: no answer within ${Math.round(timeoutMs)} ms`);
    }
    throw new ProviderError("unreachable", `${path}: ${e instanceof Error ? e.message : e}`);
  }
  let text: string;
  try {
    text = await answer.text();
  } catch (e) {
    const name = e instanceof Error ? e.name : "";
    throw new ProviderError(name === "TimeoutError" ? "timeout" : "unreachable", `${path}: answer cut off`);
  }
  if (!answer.ok) {
    const problem: ProviderProblem = answer.status === 429
      ? "rate_limited"
      : answer.status >= 500
      ? "unavailable"
      : "rejected";
    // The provider's own message, shortened; it never holds our key.
    throw new ProviderError(problem, `${path}: status ${answer.status}: ${text.slice(0, 300)}`, answer.status);
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new ProviderError("bad_answer", `${path}: answer is not JSON`);
  }
}

const UPLOAD_SLICE = 256 * 1024;

// `wav` is the file in pieces (a header and the audio's segments), sent in
// order. `prompt` (the user's vocabulary) goes only when there is one.
export async function speechToText(
  config: Config,
  wav: readonly Uint8Array[],
  options: { model: string; language: string; prompt?: string },
  timeoutMs: number,
): Promise<string> {
  // The form is written out here rather than by FormData, ending in a line
  // break after the closing boundary as most servers' parsers expect.
  const boundary = `----murmo${crypto.randomUUID().replaceAll("-", "")}`;
  const fields: [string, string][] = [["model", options.model], ["response_format", "json"], ["temperature", "0"]];
  if (options.language && options.language !== "auto") fields.push(["language", options.language]);
  if (options.prompt) fields.push(["prompt", options.prompt]);
  let head = "";
  for (const [name, value] of fields) {
    head += `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`;
  }
  head += `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="audio.wav"\r\n` +
    "Content-Type: audio/wav\r\n\r\n";
  // Sent as a stream of slices of the recording: a Blob or a byte array
  // body would be copied, twice over, on its way out.
  const parts = [new TextEncoder().encode(head), ...wav, new TextEncoder().encode(`\r\n--${boundary}--\r\n`)];
  let part = 0;
  let offset = 0;
  const body = config.providerBufferedUpload
    ? new Blob(parts as Uint8Array<ArrayBuffer>[])
    : new ReadableStream<Uint8Array>({
      pull(controller) {
        while (part < parts.length && offset >= parts[part].length) {
          part++;
          offset = 0;
        }
        if (part >= parts.length) return controller.close();
        const slice = parts[part].subarray(offset, offset + UPLOAD_SLICE);
        offset += slice.length;
        controller.enqueue(slice);
      },
    });
  const answer = await call(config, "/audio/transcriptions", {
    method: "POST",
    headers: { "content-type": `multipart/form-data; boundary=${boundary}` },
    body,
  }, timeoutMs) as {
    text?: unknown;
  };
  if (typeof answer?.text !== "string") throw new ProviderError("bad_answer", "transcription answer has no text");
  return answer.text;
}

export async function chatCompletion(config: Config, request: unknown, timeoutMs: number): Promise<string> {
  const answer = await call(config, "/chat/completions", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(request),
  }, timeoutMs) as { choices?: { message?: { content?: unknown } }[] };
  const content = answer?.choices?.[0]?.message?.content;
  if (typeof content !== "string") throw new ProviderError("bad_answer", "chat answer has no text");
  return content;
}
