// Benchmarks of the backend's functions on the local stack (scripts/bench-backend).
// The functions run as a process of their own (backend/local/serve.ts), as a
// function instance would, and are called over HTTP:
//
// 1. overhead: the function's own time for 10 s of audio (request in to the
//    provider call, and provider answer to the response);
// 2. concurrency: 50 transcribe calls at once from 10 users, every answer
//    and every row checked, and the throughput;
// 3. duplicates: 10 identical submissions at once (the same user, audio
//    and Idempotency-Key), which must make one provider call and one row;
// 4. a 10-minute recording's body (the default limit, 620 s): the time to
//    read and decode it, and how far the function's peak resident set grows;
// 5. 30 uploads of 7 MB that stall before their end, three times over: the
//    function's resident set while they stall and after they end (408 past
//    MURMO_BODY_IDLE_TIMEOUT_MS, 3 s here; 503 past MURMO_BODY_MEMORY_MB).
//
// Environment as for the functions' tests: MURMO_STANDIN_EXECUTABLE and
// MURMO_TEST_DATABASE_URL.

import { readAudioBody } from "../../backend/supabase/functions/_shared/body.ts";
import {
  addUser,
  clientBody,
  listeningAddress,
  ownerDatabase,
  pcm,
  Standin,
  testConfig,
  userToken,
  wav,
} from "../../backend/supabase/functions/tests/helpers.ts";

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const body = (audio: Uint8Array) => JSON.stringify(clientBody(audio));
const mb = (n: number) => (n / 1e6).toFixed(1);

const standin = await Standin.start();
const sql = ownerDatabase();
const users: string[] = [];
for (let i = 0; i < 10; i++) users.push(await addUser(sql, `bench${i}@example.com`));
const tokens = await Promise.all(users.map((u) => userToken(u)));
const config = testConfig(standin);

const child = new Deno.Command(Deno.execPath(), {
  args: ["run", "--allow-net", "--allow-env", "--allow-read", "local/serve.ts"],
  env: {
    SUPABASE_DB_URL: config.databaseUrl,
    MURMO_PROVIDER_BASE_URL: config.providerBaseUrl,
    MURMO_PROVIDER_API_KEY: config.providerApiKey,
    MURMO_JWT_SECRET: config.jwtSecret,
    MURMO_BODY_IDLE_TIMEOUT_MS: "3000",
  },
  stdout: "piped",
  stderr: "null",
}).spawn();
const address = await listeningAddress(child, "MURMO_FUNCTIONS");
const url = `http://${address}/functions/v1/transcribe`;
// The kernel keeps the peak resident set of a process (VmHWM) and the
// present one (VmRSS).
const residentSet = async (line: "VmHWM" | "VmRSS") => {
  const status = await Deno.readTextFile(`/proc/${child.pid}/status`);
  return Number(new RegExp(`${line}:\\s+(\\d+) kB`).exec(status)![1]) * 1024;
};
const peakRss = () => residentSet("VmHWM");
let seed = 1000;

async function call(token: string, payload: BodyInit, length?: number, extra: Record<string, string> = {}) {
  const started = performance.now();
  const headers: Record<string, string> = {
    authorization: `Bearer ${token}`,
    "content-type": "application/json",
    "x-app-version": "1.5.6",
    ...extra,
  };
  if (length !== undefined) headers["content-length"] = String(length);
  const answer = await fetch(url, { method: "POST", headers, body: payload });
  const json = await answer.json();
  return { status: answer.status, json, ms: performance.now() - started };
}

try {
  // 1. Overhead for 10 s of audio.
  const overheads: number[] = [];
  const totals: number[] = [];
  const runs = 60;
  for (let i = 0; i < runs + 5; i++) {
    const result = await call(tokens[0], body(wav(pcm(10, ++seed))));
    if (result.status !== 200) throw new Error(`overhead run: ${result.status} ${JSON.stringify(result.json)}`);
    if (i < 5) continue; // warm-up
    const latency = result.json.processing.latency_ms;
    overheads.push(latency.total - latency.stt - latency.correction);
    totals.push(result.ms);
  }
  console.log(
    `overhead, 10 s of audio (${runs} runs): the function's own time p50 ${percentile(overheads, 50)} ms, ` +
      `p95 ${percentile(overheads, 95)} ms, max ${Math.max(...overheads)} ms; ` +
      `whole request p50 ${percentile(totals, 50).toFixed(1)} ms`,
  );

  // 2. 50 concurrent calls from 10 users.
  await sql`delete from public.transcriptions where user_id in ${sql(users)}`;
  const bodies = Array.from({ length: 50 }, () => body(wav(pcm(5, ++seed))));
  const started = performance.now();
  const results = await Promise.all(bodies.map((text, i) => call(tokens[i % 10], text)));
  const wall = performance.now() - started;
  const failed = results.filter((r) => r.status !== 200 || !r.json.transcription?.id);
  const [{ count }] = await sql`select count(*)::int as count from public.transcriptions where user_id in ${
    sql(users)
  }`;
  const ids = new Set(results.map((r) => r.json.transcription?.id));
  console.log(
    `concurrency: 50 calls from 10 users in ${wall.toFixed(0)} ms = ${(50 / (wall / 1000)).toFixed(1)} calls/s; ` +
      `latency p50 ${percentile(results.map((r) => r.ms), 50).toFixed(0)} ms, ` +
      `p95 ${percentile(results.map((r) => r.ms), 95).toFixed(0)} ms; ` +
      `${failed.length} failed, ${count} rows, ${ids.size} distinct ids`,
  );
  if (failed.length || count !== 50 || ids.size !== 50) throw new Error("calls failed or rows were lost");

  // 3. Ten identical submissions at once.
  await standin.control("DELETE", "/_standin/requests");
  await sql`delete from public.transcriptions where user_id = ${users[2]}`;
  const same = body(wav(pcm(5, ++seed)));
  const key = { "idempotency-key": crypto.randomUUID() };
  const duplicates = await Promise.all(Array.from({ length: 10 }, () => call(tokens[2], same, undefined, key)));
  const calls = (await standin.requests("transcriptions")).length;
  const [{ rows }] = await sql`select count(*)::int as rows from public.transcriptions where user_id = ${users[2]}`;
  const answered = new Set(duplicates.map((r) => r.json.transcription?.id));
  console.log(
    `duplicates: 10 identical submissions at once: ${calls} provider call(s), ${rows} row(s), ` +
      `${answered.size} distinct id(s), statuses ${[...new Set(duplicates.map((r) => r.status))].join(",")}; ` +
      `latency p50 ${percentile(duplicates.map((r) => r.ms), 50).toFixed(0)} ms, ` +
      `max ${Math.max(...duplicates.map((r) => r.ms)).toFixed(0)} ms`,
  );
  if (calls !== 1 || rows !== 1 || answered.size !== 1) throw new Error("duplicates were transcribed more than once");

  // 4. A 10-minute recording.
  const long = body(wav(pcm(600, ++seed)));
  const decodeRuns: number[] = [];
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    const read = await readAudioBody(new Request("http://x/", { method: "POST", body: long }), {
      field: "audio_wav_base64",
      maxAudioBytes: 620 * 32000 + 4096,
    });
    read.release();
    decodeRuns.push(performance.now() - t);
  }
  // The body leaves this process as a stream from a file.
  const file = await Deno.makeTempFile();
  await Deno.writeTextFile(file, long);
  const before = await peakRss();
  const upload = await Deno.open(file);
  const result = await call(tokens[1], upload.readable, long.length);
  const grown = (await peakRss()) - before;
  await Deno.remove(file);
  if (result.status !== 200) throw new Error(`10-minute recording: ${result.status} ${JSON.stringify(result.json)}`);
  console.log(
    `10-minute recording: body ${mb(long.length)} MB (WAV ${mb(600 * 32000 + 44)} MB); ` +
      `reading and decoding it ${percentile(decodeRuns, 50).toFixed(0)} ms; ` +
      `whole request ${result.ms.toFixed(0)} ms (stt ${result.json.processing.latency_ms.stt} ms at the stand-in); ` +
      `the function's peak resident set grew by ${mb(grown)} MB`,
  );

  // 5. Stalled uploads: 7 MB bodies sent but for their last bytes, each on
  // a connection of its own, in three waves of 30.
  const [host, port] = address.split(":");
  const stalled = new TextEncoder().encode(body(wav(pcm(164, ++seed))));
  const head = new TextEncoder().encode(
    `POST /functions/v1/transcribe HTTP/1.1\r\nhost: ${address}\r\nauthorization: Bearer ${tokens[3]}\r\n` +
      `content-type: application/json\r\nx-app-version: 1.5.6\r\ncontent-length: ${stalled.length}\r\n\r\n`,
  );
  const whole = (n: number) => (n / (1 << 20)).toFixed(0);
  const atRest = await residentSet("VmRSS");
  const waves: string[] = [];
  for (let wave = 1; wave <= 3; wave++) {
    let highest = 0;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        highest = Math.max(highest, await residentSet("VmRSS"));
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    const connections = await Promise.all(Array.from({ length: 30 }, async () => {
      const connection = await Deno.connect({ hostname: host, port: Number(port) });
      const writer = connection.writable.getWriter();
      await writer.write(head);
      await writer.write(stalled.subarray(0, stalled.length - 100));
      writer.releaseLock();
      return connection;
    }));
    // Each answer's status; cancelling the reader closes the connection.
    const statuses = await Promise.all(connections.map(async (connection) => {
      const reader = connection.readable.getReader();
      let text = "";
      while (!text.includes("\r\n")) {
        const { value, done } = await reader.read().catch(() => ({ value: undefined, done: true }));
        if (done) break;
        text += new TextDecoder().decode(value);
      }
      await reader.cancel().catch(() => {});
      return text.split(" ")[1] ?? "none";
    }));
    const ended = await residentSet("VmRSS");
    await new Promise((resolve) => setTimeout(resolve, 2000));
    sampling = false;
    await sampler;
    const counts = new Map<string, number>();
    for (const status of statuses) counts.set(status, (counts.get(status) ?? 0) + 1);
    waves.push(
      `wave ${wave}: peak ${whole(highest)} MB, ${whole(ended)} MB as they ended, ` +
        `${whole(await residentSet("VmRSS"))} MB 2 s later (${[...counts].map(([s, n]) => `${n}× ${s}`).join(", ")})`,
    );
  }
  console.log(
    `stalled uploads: 30 of ${mb(stalled.length)} MB each, stopping 100 bytes short; ` +
      `resident set ${whole(atRest)} MB before; ${waves.join("; ")}`,
  );
} finally {
  child.kill();
  await child.status;
  await sql`delete from auth.users where id in ${sql(users)}`;
  await sql.end();
  await standin.stop();
}
