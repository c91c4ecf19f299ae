import type { TestProject } from "vitest/node";
import { build_gallery, serve_gallery, type GalleryServer } from "./harness";

declare module "vitest" {
  export interface ProvidedContext {
    galleryUrl: string;
    policyGalleryUrl: string;
  }
}

let servers: GalleryServer[] = [];

export async function setup(project: TestProject) {
  await build_gallery();
  const plain = await serve_gallery({ policy: false });
  const policy = await serve_gallery({ policy: true });
  servers = [plain, policy];
  project.provide("galleryUrl", plain.url);
  project.provide("policyGalleryUrl", policy.url);
}

export async function teardown() {
  await Promise.all(servers.map((server) => server.close()));
  servers = [];
}
