/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { fileURLToPath } from 'node:url'

export default defineConfig({
  // Relative asset URLs: the desktop window serves the page from app://tidyhawk/
  // and the browser shell from http://127.0.0.1:PORT/, so no absolute base fits both.
  base: './',
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // Keep the icon a real file under assets/ rather than a data: URL.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'node',
    setupFiles: ['./src/test/setup.ts'],
    css: false,
    // Generous: the machine is shared with C++ builds, and jsdom role queries are slow.
    testTimeout: 30000,
    // Times are shown in the machine's zone: the tests fix it.
    env: { TZ: 'UTC' },
  },
})
