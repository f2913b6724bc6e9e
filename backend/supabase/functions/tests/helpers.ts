// What the functions' tests share: the provider stand-in (the project's
// murmo_standin program, on loopback), the test database started by
// backend/local/stack, tokens signed like the Auth service signs them, and
// recordings.
//
// Environment: MURMO_STANDIN_EXECUTABLE (the program) and
// MURMO_TEST_DATABASE_URL (the database's owner).

import { jose, postgres } from "../_shared/deps.ts";
import { type Config, loadConfig } from "../_shared/config.ts";
import type { Sql } from "../_shared/db.ts";
import { writeWavHeader } from "../_shared/wav.ts";

export const JWT_SECRET = "murmo-functions-test-secret-with-32-bytes";
export const PROVIDER_KEY = "gsk_standin_test";

export function required(name: string): string {
  const value = Deno.env.get(name);
  if (!value) throw new Error(`${name} is not set (run the tests through ctest or scripts/test)`);
  return value;
}

// The address a server of ours prints on its first line of output,
// "<NAME> LISTENING <host:port>".
export async function listeningAddress(child: Deno.ChildProcess, name: string): Promise<string> {
  const reader = child.stdout.pipeThrough(new TextDecoderStream()).getReader();
  let seen = "";
  while (!seen.includes("\n")) {
    const { value, done } = await reader.read();
    if (done) throw new Error(`${name} ended before listening: ${seen}`);
    seen += value;
  }
  reader.cancel().catch(() => {});
  const match = new RegExp(`${name} LISTENING (\\S+)`).exec(seen);
  if (!match) throw new Error(`${name} said: ${seen}`);
  return match[1];
}

export class Standin {
  #child: Deno.ChildProcess;
  #stdin: WritableStreamDefaultWriter<Uint8Array>;
  readonly url: string;

  private constructor(child: Deno.ChildProcess, stdin: WritableStreamDefaultWriter<Uint8Array>, url: string) {
    this.#child = child;
    this.#stdin = stdin;
    this.url = url;
  }

  static async start(): Promise<Standin> {
    const child = new Deno.Command(required("MURMO_STANDIN_EXECUTABLE"), {
      args: ["--exit-on-stdin-eof", "--jwt-secret", JWT_SECRET, "--groq-key", PROVIDER_KEY],
      stdin: "piped",
      stdout: "piped",
      stderr: "null",
    }).spawn();
    const address = await listeningAddress(child, "MURMO_STANDIN");
    return new Standin(child, child.stdin.getWriter(), `http://${address}`);
  }

  get providerUrl(): string {
    return `${this.url}/openai/v1`;
  }

  async control(method: string, path: string, body?: unknown): Promise<unknown> {
    const answer = await fetch(`${this.url}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async requests(endpoint?: string): Promise<Record<string, unknown>[]> {
    const all = await this.control("GET", "/_standin/requests") as Record<string, unknown>[];
    return endpoint ? all.filter((r) => r.service === "groq" && r.endpoint === endpoint) : all;
  }

  async stop(): Promise<void> {
    await this.#stdin.close().catch(() => {});
    await this.#child.status;
  }
}

export function testConfig(standin: Standin, overrides: Partial<Config> = {}): Config {
  return {
    ...loadConfig(() => undefined),
    providerBaseUrl: standin.providerUrl,
    providerApiKey: PROVIDER_KEY,
    jwtSecret: JWT_SECRET,
    databaseUrl: required("MURMO_TEST_DATABASE_URL"),
    minVersionCacheMs: 0,
    ...overrides,
  };
}

// The owner's connection, for setting up and looking at rows.
export function ownerDatabase(): Sql {
  return postgres(required("MURMO_TEST_DATABASE_URL"), { max: 4, onnotice: () => {} }) as unknown as Sql;
}

export async function addUser(sql: Sql, email: string): Promise<string> {
  const id = crypto.randomUUID();
  await sql`insert into auth.users (id, email) values (${id}, ${email})`;
  return id;
}

export async function userToken(userId: string, options: { expiresIn?: number; role?: string; secret?: string } = {}) {
  const now = Math.floor(Date.now() / 1000);
  return await new jose.SignJWT({ role: options.role ?? "authenticated", aud: "authenticated" })
    .setProtectedHeader({ alg: "HS256", typ: "JWT" })
    .setSubject(userId)
    .setIssuedAt(now)
    .setExpirationTime(now + (options.expiresIn ?? 3600))
    .sign(new TextEncoder().encode(options.secret ?? JWT_SECRET));
}

// `seconds` of a 16 kHz mono tone whose samples depend on `seed`, as PCM.
export function pcm(seconds: number, seed = 1): Uint8Array {
  const samples = Math.round(seconds * 16000);
  const out = new Uint8Array(samples * 2);
  const view = new DataView(out.buffer);
  for (let i = 0; i < samples; i++) {
    view.setInt16(i * 2, Math.round(8000 * Math.sin((i * (seed + 1) * 440 * 2 * Math.PI) / 16000)), true);
  }
  return out;
}

export function wav(pcmBytes: Uint8Array, sampleRate = 16000, channels = 1): Uint8Array {
  const out = new Uint8Array(44 + pcmBytes.length);
  writeWavHeader(out, pcmBytes.length, sampleRate, channels);
  out.set(pcmBytes, 44);
  return out;
}

export function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function functionRequest(
  token: string | null,
  body: unknown,
  options: { version?: string | null; raw?: BodyInit; headers?: Record<string, string> } = {},
): Request {
  const headers: Record<string, string> = { "content-type": "application/json", ...options.headers };
  if (token !== null) headers.authorization = `Bearer ${token}`;
  if (options.version !== null) headers["x-app-version"] = options.version ?? "1.5.6";
  return new Request("http://functions.test/functions/v1/transcribe", {
    method: "POST",
    headers,
    body: options.raw ?? JSON.stringify(body),
  });
}

export async function reply(response: Response): Promise<{ status: number; body: Record<string, unknown> }> {
  return { status: response.status, body: await response.json() };
}

// A transcribe request as the desktop client sends it.
export function clientBody(audio: Uint8Array, extra: Record<string, unknown> = {}) {
  return {
    audio_wav_base64: base64(audio),
    language: "pt",
    model: "whisper-large-v3-turbo",
    format_mode: "balanced",
    domain_profile: "none",
    correct: true,
    correction_style: "neutro",
    corrector_model: "llama-3.3-70b-versatile",
    device_id: "device-1",
    metadata: { app_version: "1.5.6" },
    ...extra,
  };
}
